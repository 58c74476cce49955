// Rate conversion for the sound sources, as the audio streams in: decoded
// frames of one or two channels are pushed in at the input rate, frames at
// the output rate come out, with only a kernel's width of input kept.
//
// Position.  Output frame k (counted from Reset) samples the input at
// k · inRate / outRate frames past the reset point.  The position is kept
// exactly, as a whole input frame and a remainder over the reduced output
// rate, so it never drifts however the stream is cut up.
//
// Kernel.  Each output value is a windowed-sinc interpolation of the input
// around that position (a Kaiser window over 16 zero crossings), so that a
// rate change neither smears the waveform as straight lines would nor folds
// what lies above the new Nyquist frequency back into the picture.  Going
// down in rate, the kernel is widened to a low-pass just below the output's
// Nyquist frequency; going up or at the same rate it interpolates, and a
// position falling on a frame takes that frame unchanged, so that audio in
// the opened rate passes bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace winshim::winmm {

class Resampler {
public:
    // inRate, outRate ≥ 1; channels 1 or 2.
    void Configure(uint32_t inRate, uint32_t outRate, unsigned channels);
    unsigned Channels() const { return channels_; }

    // Starts again at input frame `at` (any number, as the caller counts
    // its input): the next input pushed must be frame at − History(), so
    // that the kernel has the frames before the position too.
    void Reset(int64_t at);
    // How many input frames before the position the kernel reaches.
    size_t History() const { return history_; }
    // The input frame the next push must start with.
    int64_t NextInput() const { return winStart_ + static_cast<int64_t>(winFrames()); }
    // The input frame the position is at or after.
    int64_t Position() const { return index_; }

    // Input frames, interleaved in Channels() channels.
    void Push(const float *frames, size_t count);
    // Input frames still to be pushed before the next output frame can be
    // made (0 when it can be).
    size_t Needed() const;
    // The next output frame, channel values in [-1, 1] (two values; for one
    // channel both are the same); false when Needed() is not 0.
    bool Next(double *v);
    // Up to `frames` output frames into v, two values each, the same as that
    // many calls of Next; how many were made (fewer once the input held runs
    // out, and Needed() then says how much more to push).
    size_t Read(double *v, size_t frames);
    // Moves the position on by `frames` output frames without making them;
    // the input they would have used may be pushed or not.  Returns the
    // input frame the position is then at.
    int64_t Advance(uint64_t frames);

private:
    // channels_ is 1 or 2: a shift, not a division, as this runs for every frame.
    size_t winFrames() const { return (win_.size() >> (channels_ - 1)) - winOff_; }
    size_t Weights(uint64_t rem, int64_t *first, double *w) const;
    void Drop();

    unsigned channels_ = 1;
    uint64_t step_ = 1;  // input frames per out_ output frames (the rates over their gcd)
    uint64_t out_ = 1;
    uint64_t stepWhole_ = 1;  // step_ / out_ and step_ % out_: how far one output frame moves
    uint64_t stepPart_ = 0;
    bool down_ = false;
    double halfWidth_ = 16;    // in input frames
    double tableScale_ = 512;  // kernel table entries per input frame
    size_t stride_ = 0;        // the most taps a position can have
    size_t history_ = 0;       // input frames before the position the taps reach
    size_t ahead_ = 0;         // input frames at and after it they reach

    struct Taps {
        int64_t first = 0;
        size_t count = 0;
    };
    std::unique_ptr<double[]> cache_;  // out_ rows of stride_ weights, when not too many
    std::vector<Taps> taps_;
    std::vector<double> scratch_;

    // The input held: frames winStart_ … from win_[winOff_ · channels_].
    std::vector<float> win_;
    size_t winOff_ = 0;
    int64_t winStart_ = 0;

    int64_t index_ = 0;  // the input frame at or before the position
    uint64_t rem_ = 0;   // how far past it, in 1/out_ of a frame
};

// Frames of values in [-1, 1], two values each, as PCM bytes of the opened
// format: 8-bit unsigned or 16-bit little-endian signed, one or two channels
// (two values averaged into one, or `mono` duplicated).  Writes
// frames · channels · bits / 8 bytes.
void QuantiseFrames(const double *v, size_t frames, unsigned inChannels, unsigned outChannels, bool sixteen,
                    uint8_t *out);

}  // namespace winshim::winmm
