// What a wave-input device records from.  One source is chosen at start-up
// (WINSHIM_WAVEIN) and stands behind device 0.
//
// A source delivers audio to its sink already in the format the device was
// opened with.  Sources that the platform paces by its clock (the test
// signal, a sound file, raw blocks) only produce bytes on request; a live
// source (SDL capture, a stream, a FIFO) pushes them from its own thread as
// they arrive, and the device records them at the source's rate.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace winshim::winmm {

// The device's side: where recorded bytes go.  Safe to call from any thread.
class Sink {
public:
    virtual ~Sink() = default;
    // Bytes recorded now, in the opened format, in pieces of any size.  The
    // device keeps what comes early (up to 2 s) and records it at the
    // source's own rate; what finds no room is dropped (a sound server
    // cannot be held back).
    virtual void Deliver(const uint8_t *bytes, size_t count) = 0;
    // As Deliver, but only as many bytes as there is room for are taken:
    // how many is returned.  A writer that can be held back (a pipe's)
    // offers the rest again after WaitForRoom.
    virtual size_t Offer(const uint8_t *bytes, size_t count) {
        Deliver(bytes, count);
        return count;
    }
    // Returns once there is room for more, the device closes, or
    // `timeout_ms` has passed.
    virtual void WaitForRoom(int timeout_ms) { (void)timeout_ms; }
    // The device recorded from has gone (unplugged): the device hands back
    // every queued block at once, and the next hand-over (waveInAddBuffer)
    // fails once with MMSYSERR_NODRIVER; later ones are kept, and nothing
    // completes until Restored.  Not to be called with a lock held that the
    // source also takes inside Open, Start, Stop or Close (nor these three).
    virtual void Lost() = 0;
    // The sound server has gone, and the source waits for it: nothing
    // completes meanwhile; when it is not back within 3 s, as Lost.
    virtual void Suspended() { Lost(); }
    // The device or the server is there again: recording goes on.
    virtual void Restored() {}
};

struct Caps {
    std::string name;        // at most 31 characters are reported
    WORD channels = 1;       // 1 or 2
    DWORD formats = 0;       // WAVE_FORMAT_1M08 … WAVE_FORMAT_4S16
    MMVERSION version = 0x0100;
};

class Source {
public:
    virtual ~Source() = default;
    virtual Caps Capabilities() = 0;
    // Whether the source can record in this format (PCM, 1 or 2 channels,
    // 8 or 16 bits, a rate it can be converted to).
    virtual bool Supports(const WAVEFORMATEX &format) = 0;
    // Opens for recording in `format`, delivering to `sink` (live sources)
    // or when asked (paced sources).  MMSYSERR_NOERROR or the platform's code.
    virtual MMRESULT Open(const WAVEFORMATEX &format, Sink *sink) = 0;
    virtual void Start() {}
    virtual void Stop() {}
    virtual void Close() = 0;

    // Live sources whose connection the device polls from the thread that
    // runs it, instead of a thread of their own: Poll() takes what has
    // come (delivering it) without waiting, and the device calls it just
    // before each block falls due, a few milliseconds apart while nothing
    // has come, and now and then while nothing records or the source is
    // away.  Never called with the device's lock held.
    virtual bool Polled() const { return false; }
    virtual void Poll() {}

    // Paced sources: true, and Produce() writes the next `count` bytes.
    virtual bool Paced() const { return false; }
    // Paced sources: whether the signal runs on while nothing records (a
    // file or the test signal, as a microphone would) or only advances by
    // what is recorded (raw blocks: each recording takes the next bytes).
    virtual bool RunsWhileIdle() const { return true; }
    // Paced sources: writes up to `count` bytes; returns how many (fewer
    // only when the source has run out for good).
    virtual size_t Produce(uint8_t *out, size_t count) { (void)out; (void)count; return 0; }
    // Paced sources that run while idle: the signal moves on by `count`
    // bytes that nobody records.
    virtual void Skip(size_t count) {
        uint8_t scratch[512];
        while (count > 0) {
            size_t n = count < sizeof scratch ? count : sizeof scratch;
            if (Produce(scratch, n) < n) return;
            count -= n;
        }
    }
};

// The device 0 source chosen by the settings: nullptr for `none`.
void InstallSource(std::unique_ptr<Source> source);
Source *InstalledSource();

}  // namespace winshim::winmm
