// An open wave-input device: its queue of blocks, and the pump that fills
// them from the source.
//
// The queue belongs to the device from waveInAddBuffer until the block is
// handed back.  The device writes a block's bytes and dwBytesRecorded first
// and then publishes (flags | WHDR_DONE) & ~WHDR_INQUEUE with a release
// store, so that a program polling dwFlags with acquire loads on its own
// thread sees every byte once it sees the bit.
//
// Paced sources are asked for bytes at the opened format's byte rate by the
// platform clock.  Bytes are owed from the moment recording starts (started
// with a block queued): at time t, floor((t - t0) * nAvgBytesPerSec / 1e6)
// of them, counted exactly, so that blocks never drift.  While nothing
// records (no block queued, stopped), a source that runs while idle moves on
// by the bytes nobody took; one that does not (raw blocks) waits, and its
// timeline starts again when recording does.  Of a gap between blocks the
// device keeps the last 10 ms, as a sound card's buffer does (Resume).
//   - Opened on the thread that waits for messages (the program's), or in
//     virtual time: no thread; a clock listener whose due time is the moment
//     the current block will be full.  That thread's wait ends then, fills
//     the block and takes its timer in the same wake.
//   - Real time, opened elsewhere: one pump thread per device, asleep on a
//     timer set for the moment the current block will be full.  Every call
//     that changes what it waits for sets that timer again from its own
//     thread, so that re-queueing a block costs the pump no extra wake.
//     Nothing polls.
// Live sources push their bytes through Deliver from their own thread, in
// whatever pieces they come; they wait in the device's LiveBuffer and are
// recorded from it by the same pump, on its timeline (live_buffer.h), so
// that blocks complete steadily at the source's own rate.  Whoever
// completes a block wakes the waiting thread (clock::Wake), so that a
// program polling its block on a timer draws it at once.
#pragma once

#include "winmm/live_buffer.h"
#include "winmm/source.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace winshim::winmm {

class Device final : public Sink, public std::enable_shared_from_this<Device> {
public:
    // `format` must already be a valid PCM format the source Supports().
    // The source must outlive the device.
    Device(Source *source, const WAVEFORMATEX &format);
    ~Device() override;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Opens the source and starts the pump; the source's code on failure
    // (the device is then unusable and only destroyed).
    MMRESULT Open();
    // Stops the pump and closes the source.  Blocks still queued stay as
    // they are.  Idempotent; the destructor calls it.
    void Close();

    // The calls behind waveInAddBuffer, waveInStart, waveInStop, waveInReset,
    // with the checks that need the device's state; the header has passed
    // the argument checks.
    MMRESULT AddBuffer(WAVEHDR *header);
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Reset();

    // Records from `next` from now on, in the format the device was opened
    // with, as if the cable had been moved: the blocks queued stay queued,
    // the one being filled goes on filling, and the program notices
    // nothing.  The old source is closed first; if `next` cannot be opened
    // in this format, the old one is opened again and its code returned.
    // `next` must outlive the device (or the next Rebind).  A device that
    // was lost records again.
    MMRESULT Rebind(Source *next);

    bool IsQueued(const WAVEHDR *header);
    bool HasQueued();

    // Sink: live sources deliver here from their own thread.
    void Deliver(const uint8_t *bytes, size_t count) override;
    size_t Offer(const uint8_t *bytes, size_t count) override;
    void WaitForRoom(int timeout_ms) override;
    void Lost() override;
    void Suspended() override;
    void Restored() override;

private:
    // A queued block, with where and how much to record as they were when
    // it was queued.
    struct QueuedBlock {
        WAVEHDR *header;
        uint8_t *data;
        DWORD length;
    };

    bool Recording() const;
    // Everything below runs with mu_ held.
    void PumpTo(uint64_t now);
    void ReturnAll(bool silence = false);
    void GiveUpWaiting(uint64_t now);
    void Resume(uint64_t now);
    size_t Pull(uint8_t *out, size_t count);
    void PassIdle(uint64_t now, bool keep);
    void Complete(WAVEHDR *header, DWORD recorded);
    uint64_t BytesDue(uint64_t t) const;
    uint64_t TimeOfByte(uint64_t bytes) const;
    uint64_t NextDue() const;
    uint64_t StarvedPoll(uint64_t now) const;
    void Changed();
    void SetPumpTimer(uint64_t now);
    void PumpThread();
    void CloseTimers();

    // Starts whatever paces the source (a clock listener or the pump thread).
    MMRESULT StartPacing();
    // Stops it; mu_ not held.
    void StopPacing();

    Source *source_;
    const WAVEFORMATEX format_;
    bool paced_;
    bool runs_while_idle_;
    bool polled_;            // a live source polled from the pump or the listener
    bool listened_ = false;  // a clock listener makes the blocks (no pump thread)

    std::mutex mu_;
    std::deque<QueuedBlock> queue_;  // front: the block being filled
    DWORD filled_ = 0;             // bytes in the front block
    bool started_ = false;
    bool open_ = false;
    bool closing_ = false;
    bool exhausted_ = false;       // a paced source has run out for good
    // A live source's sound waits here until it is due; its timeline is the
    // device's.  starved_: the timeline has run past what arrived.
    std::unique_ptr<LiveBuffer> live_;
    bool starved_ = false;
    // Since when a polled source's sound has been waited for (UINT64_MAX:
    // it is not; see StarvedPoll).
    uint64_t starved_since_us_ = UINT64_MAX;
    std::condition_variable room_;  // a live source's writer waits on it
    // The source has gone for now (Lost, Suspended): nothing completes.
    bool absent_ = false;
    // Suspended: waiting for the server since absent_at_us_; after
    // kServerPatienceUs the blocks come back and a hand-over fails.
    bool waiting_ = false;
    uint64_t absent_at_us_ = 0;
    bool fail_next_ = false;  // the next hand-over fails with MMSYSERR_NODRIVER

    // The byte timeline of a paced source: at time origin_us_ the source was
    // at byte origin_bytes_; produced_ bytes have been taken from it so far.
    bool anchored_ = false;
    uint64_t origin_us_ = 0;
    uint64_t origin_bytes_ = 0;
    uint64_t produced_ = 0;
    // The queue ran dry while started, at dry_at_us_ on the timeline (the
    // moment the last block was full); see Resume.
    bool dry_ = false;
    uint64_t dry_at_us_ = 0;

    std::thread pump_;                         // real time
    int pump_timer_ = -1;                      // real time: a timerfd the pump sleeps on
    int pump_stop_ = -1;                       // real time: an eventfd Close wakes it with
    bool lead_ = true;                         // real time: the pump wakes early (see PumpThread)
    int listener_ = 0;                         // listened_
    std::atomic<uint64_t> due_{UINT64_MAX};    // listened_: what the listener reports
};

// The devices the program has open (api.cpp).  Closes every one of them,
// handing nothing back; after it, their handles are invalid.  Used when a
// new source is installed and at process exit.
void CloseAllDevices();
// Device 0 while the program has it open, else nullptr.
Device *OpenDevice0();
// CloseAllDevices, and handle labels count from 1 again (tests).
void ResetForTests();

}  // namespace winshim::winmm
