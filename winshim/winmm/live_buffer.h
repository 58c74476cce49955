// What a live source has sent and the device has not recorded yet, and the
// pace the device records it at.
//
// A writer hands its sound over in bursts of any size (a player's 100 ms
// writes, a sound server's fragments, a whole file at once).  The device
// records it as a sound card would: steadily, at the source's own rate.
// What arrives early waits here, up to kHoldUs of sound; a writer that runs
// further ahead finds no room and is held back (a pipe's writer waits on
// the full pipe).
//
// The timeline says how many bytes are due at time t.  It runs at the
// opened format's byte rate, corrected (by at most a few per cent) so that
// what waits at the low point of the writer's cycle stays near kTargetUs:
// a writer whose clock runs a little fast or slow is followed, and the
// delay never grows.  A writer that pauses makes the timeline pause: when
// sound comes again after the timeline ran past the last byte, the
// timeline starts again from that byte at the moment it came.
//
// Not thread safe: the device holds its lock around every call.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winshim::winmm {

class LiveBuffer {
public:
    // How much sound may wait: 2 s.
    static constexpr uint64_t kHoldUs = 2000000;
    // What is kept waiting at the low point of the writer's cycle, so that
    // a burst a little late costs no pause.
    static constexpr uint64_t kTargetUs = 5000;
    // The rate is corrected once a window, from the least that waited in it.
    static constexpr uint64_t kWindowUs = 1000000;
    // What waits beyond the target is caught up over this long.
    static constexpr uint64_t kCatchUpUs = 2000000;
    // The correction's bounds, in parts per million of the nominal rate:
    // slower by at most 0.5 % (a slow writer's pauses do the rest), faster
    // by at most 5 % (what a writer sent ahead of its time is caught up in
    // seconds without skipping any of it).
    static constexpr int64_t kSlowestPpm = -5000;
    static constexpr int64_t kFastestPpm = 50000;

    explicit LiveBuffer(const WAVEFORMATEX &format);

    // Bytes arriving at `now`: keeps as many as there is room for (whole
    // frames) and returns how many it took (a last part frame counts as
    // taken, and is dropped).  The first arrival starts the timeline.
    size_t Arrive(const uint8_t *bytes, size_t count, uint64_t now);
    // Room left for arrivals, in bytes (whole frames).
    size_t Room() const;
    // Bytes arrived and taken since the stream began.
    uint64_t Arrived() const { return arrived_; }
    uint64_t Taken() const { return taken_; }
    uint64_t Waiting() const { return arrived_ - taken_; }
    bool Anchored() const { return anchored_; }

    // Bytes due by time t, counted from the stream's first byte, whole
    // frames; 0 before the first arrival.
    uint64_t Due(uint64_t t) const;
    // The first moment at which Due reaches `bytes` (UINT64_MAX before the
    // first arrival).
    uint64_t TimeOf(uint64_t bytes) const;

    // Takes the next `count` bytes (at most Waiting()) into `out`, or
    // passes them by unrecorded (`out` null).
    void Take(uint8_t *out, size_t count);

    // The rate's correction now, in parts per million (tests, benches).
    int64_t Ppm() const { return ppm_; }

private:
    void Anchor(uint64_t now, uint64_t bytes);
    void Follow(uint64_t now, int64_t level);

    const uint64_t rate_;   // bytes a second at the nominal rate
    const uint64_t align_;  // bytes a frame
    std::vector<uint8_t> ring_;
    uint64_t arrived_ = 0;
    uint64_t taken_ = 0;

    bool anchored_ = false;
    uint64_t origin_us_ = 0;
    uint64_t origin_bytes_ = 0;
    int64_t ppm_ = 0;
    int64_t settled_ppm_ = 0;  // the part of ppm_ that the windows before have summed

    // The window the rate is followed over.
    uint64_t window_start_us_ = 0;
    int64_t window_least_ = INT64_MAX;  // bytes
    bool window_full_ = false;          // the writer was held back in it
};

}  // namespace winshim::winmm
