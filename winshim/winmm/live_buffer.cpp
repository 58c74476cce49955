#include "winmm/live_buffer.h"

#include <algorithm>
#include <cstring>

namespace winshim::winmm {

namespace {

constexpr int64_t kMillion = 1000000;

}  // namespace

LiveBuffer::LiveBuffer(const WAVEFORMATEX &format)
    : rate_(format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1), align_(format.nBlockAlign ? format.nBlockAlign : 1) {
    // kHoldUs of sound in whole frames, and at least a few frames.
    const uint64_t bytes = std::max<uint64_t>(rate_ * (kHoldUs / 1000) / 1000 / align_, 16) * align_;
    ring_.resize(static_cast<size_t>(bytes));
}

size_t LiveBuffer::Room() const {
    const uint64_t room = ring_.size() - Waiting();
    return static_cast<size_t>(room / align_ * align_);
}

void LiveBuffer::Anchor(uint64_t now, uint64_t bytes) {
    anchored_ = true;
    origin_us_ = now;
    origin_bytes_ = bytes / align_ * align_;
}

// The nominal rate corrected by ppm_: origin_bytes_ at origin_us_, then
// rate_ * (1 + ppm_ / 1e6) bytes a second, whole frames from the origin.
uint64_t LiveBuffer::Due(uint64_t t) const {
    if (!anchored_) return 0;
    if (t <= origin_us_) return origin_bytes_;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(t - origin_us_) * rate_ *
                                     static_cast<uint64_t>(kMillion + ppm_) /
                                     (static_cast<uint64_t>(kMillion) * kMillion);
    return origin_bytes_ + static_cast<uint64_t>(scaled) / align_ * align_;
}

uint64_t LiveBuffer::TimeOf(uint64_t bytes) const {
    if (!anchored_) return UINT64_MAX;
    if (bytes <= origin_bytes_) return origin_us_;
    const uint64_t owed = (bytes - origin_bytes_ + align_ - 1) / align_ * align_;
    const unsigned __int128 per_s = static_cast<unsigned __int128>(rate_) * static_cast<uint64_t>(kMillion + ppm_);
    const unsigned __int128 us = (static_cast<unsigned __int128>(owed) * kMillion * kMillion + per_s - 1) / per_s;
    const unsigned __int128 t = us + origin_us_;
    return t >= UINT64_MAX ? UINT64_MAX - 1 : static_cast<uint64_t>(t);
}

size_t LiveBuffer::Arrive(const uint8_t *bytes, size_t count, uint64_t now) {
    if (!anchored_) {
        Anchor(now, arrived_);
        window_start_us_ = now;
    } else {
        const int64_t level = static_cast<int64_t>(arrived_) - static_cast<int64_t>(Due(now));
        if (level < 0) {
            // The timeline ran past the last byte: the writer paused (or its
            // clock is slower).  Its sound goes on from here.
            Anchor(now, arrived_);
        }
        Follow(now, std::max<int64_t>(level, 0));
    }
    const size_t n = std::min(count / align_ * align_, Room());
    if (n < count / align_ * align_) window_full_ = true;
    size_t at = static_cast<size_t>(arrived_ % ring_.size());
    size_t done = 0;
    while (done < n) {
        const size_t run = std::min(n - done, ring_.size() - at);
        std::memcpy(ring_.data() + at, bytes + done, run);
        done += run;
        at = 0;
    }
    arrived_ += n;
    // A piece that ends inside a frame: its last part frame is dropped (a
    // writer hands whole frames over; one that does not must not wait for
    // room that a part frame never finds).
    return n == count / align_ * align_ ? count : n;
}

// Once a window: the least that waited at an arrival, against the target,
// sets how much faster or slower than nominal the next window records: in
// proportion to what is over or under the target (caught up over
// kCatchUpUs), plus the sum of a quarter of that over the windows before,
// which settles at the writer's own rate, so that what waits settles at
// the target whatever that rate.  (One window to the next, the error
// shrinks by a factor of 0.79 at least, without overshooting for long.)
// A writer that was held back meanwhile sets no pace of its own: nominal.
void LiveBuffer::Follow(uint64_t now, int64_t level) {
    window_least_ = std::min(window_least_, level);
    if (now - window_start_us_ < kWindowUs) return;
    int64_t ppm = 0;
    if (window_full_) {
        settled_ppm_ = 0;
    } else {
        const int64_t target = static_cast<int64_t>(rate_ * kTargetUs / kMillion);
        const __int128 excess = static_cast<__int128>(window_least_ - target) * kMillion * kMillion;
        const __int128 over = static_cast<__int128>(rate_) * static_cast<int64_t>(kCatchUpUs);
        const int64_t now_ppm = static_cast<int64_t>(std::clamp<__int128>(excess / over, kSlowestPpm, kFastestPpm));
        settled_ppm_ = std::clamp<int64_t>(settled_ppm_ + now_ppm / 4, kSlowestPpm, kFastestPpm);
        ppm = std::clamp<int64_t>(settled_ppm_ + now_ppm, kSlowestPpm, kFastestPpm);
    }
    if (ppm != ppm_) {
        Anchor(now, Due(now));
        ppm_ = ppm;
    }
    window_start_us_ = now;
    window_least_ = INT64_MAX;
    window_full_ = false;
}

void LiveBuffer::Take(uint8_t *out, size_t count) {
    count = static_cast<size_t>(std::min<uint64_t>(count, Waiting()));
    size_t at = static_cast<size_t>(taken_ % ring_.size());
    size_t done = 0;
    while (out && done < count) {
        const size_t run = std::min(count - done, ring_.size() - at);
        std::memcpy(out + done, ring_.data() + at, run);
        done += run;
        at = 0;
    }
    taken_ += count;
}

}  // namespace winshim::winmm
