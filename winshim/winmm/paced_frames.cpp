// A paced file source's frames, in the device's format.  See paced_frames.h.
#include "winmm/paced_frames.h"

#include <algorithm>

namespace winshim::winmm {
namespace {

// Output frames made at a time.
constexpr size_t kRunFrames = 256;

}  // namespace

void PacedFrames::Open(const WAVEFORMATEX &f, unsigned in_channels) {
    in_channels_ = in_channels;
    out_channels_ = f.nChannels;
    sixteen_ = f.wBitsPerSample == 16;
    block_align_ = f.nBlockAlign;
    pending_len_ = 0;
}

size_t PacedFrames::Produce(uint8_t *out, size_t count) {
    // What an earlier call left of a frame goes out first; if that falls short of `count`,
    // pending_ is empty and free for the tail below.
    size_t done = TakePending(out, count);
    size_t frames = (count - done) / block_align_;
    while (frames > 0) {
        double v[2 * kRunFrames];
        const size_t n = rs_->Read(v, std::min(frames, kRunFrames));
        if (n == 0) {
            // The loop ends only once the frames are made, so feed_ must in time give rs_ enough
            // for one.
            feed_();
            continue;
        }
        QuantiseFrames(v, n, in_channels_, out_channels_, sixteen_, out + done);
        done += n * block_align_;
        frames -= n;
    }
    // With 4-byte frames and 10 bytes asked, two frames went straight out; the third gives 2 bytes
    // now and keeps 2.
    if (done < count) {
        MakeFrame(pending_);
        pending_off_ = 0;
        pending_len_ = block_align_;
        done += TakePending(out + done, count - done);
    }
    return done;
}

void PacedFrames::Skip(size_t count) {
    count -= TakePending(nullptr, count);
    rs_->Advance(count / block_align_);
    // Landing inside a frame, that frame must still be made: its tail comes next. Skipping 10
    // bytes of 4-byte frames advances two and leaves offset 2.
    if (size_t rest = count % block_align_) {
        MakeFrame(pending_);
        pending_off_ = rest;
        pending_len_ = block_align_ - rest;
    }
}

// A null `out` drops the bytes but moves on alike.
size_t PacedFrames::TakePending(uint8_t *out, size_t count) {
    const size_t n = std::min(count, pending_len_);
    if (out) std::copy_n(pending_ + pending_off_, n, out);
    pending_off_ += n;
    pending_len_ -= n;
    return n;
}

void PacedFrames::MakeFrame(uint8_t *out) {
    double v[2];
    while (!rs_->Next(v)) feed_();
    QuantiseFrames(v, 1, in_channels_, out_channels_, sixteen_, out);
}

}  // namespace winshim::winmm
