#include "winmm/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace winshim::winmm {
namespace {

constexpr int kZeroCrossings = 16;  // the kernel's half-width, in zero crossings
constexpr int kTableSteps = 512;    // kernel table entries per zero crossing
constexpr double kKaiserBeta = 7.0;
// Going down in rate, the pass band ends at this fraction of the output's
// Nyquist frequency; the window's transition band takes the rest.
constexpr double kCutoff = 0.85;
// The most kernel weights kept (2 MiB of double).
constexpr uint64_t kMaxCachedWeights = uint64_t{1} << 18;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The windowed sinc from 0 to kZeroCrossings, kTableSteps entries per zero
// crossing, with a zero past the end so that interpolating between two
// entries never reads beyond it.  Exactly 1 at 0 and exactly 0 at every
// other whole zero crossing.
using KernelTable = std::array<float, kZeroCrossings * kTableSteps + 2>;

const KernelTable &Kernel() {
    static const KernelTable table = [] {
        KernelTable t{};
        const double norm = BesselI0(kKaiserBeta);
        for (int i = 0; i <= kZeroCrossings * kTableSteps; ++i) {
            if (i % kTableSteps == 0) {
                t[i] = i == 0 ? 1.0f : 0.0f;
                continue;
            }
            double x = static_cast<double>(i) / kTableSteps;
            double r = x / kZeroCrossings;
            double window = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
            t[i] = static_cast<float>(std::sin(std::numbers::pi * x) / (std::numbers::pi * x) * window);
        }
        t[kZeroCrossings * kTableSteps + 1] = 0.0f;
        return t;
    }();
    return table;
}

}  // namespace

void Resampler::Configure(uint32_t inRate, uint32_t outRate, unsigned channels) {
    channels_ = channels == 2 ? 2 : 1;
    const uint64_t g = std::gcd(uint64_t{inRate}, uint64_t{outRate});
    const uint64_t step = inRate / g, out = outRate / g;
    const bool same = step == step_ && out == out_ && stride_ != 0;
    step_ = step;
    out_ = out;
    stepWhole_ = step_ / out_;
    stepPart_ = step_ % out_;
    down_ = step_ > out_;
    const double fc = down_ ? kCutoff * static_cast<double>(out_) / static_cast<double>(step_) : 1.0;
    halfWidth_ = kZeroCrossings / fc;
    tableScale_ = fc * kTableSteps;
    stride_ = static_cast<size_t>(2 * halfWidth_) + 2;
    history_ = static_cast<size_t>(halfWidth_) + 1;
    ahead_ = static_cast<size_t>(halfWidth_) + 2;
    scratch_.resize(stride_);
    // Where the rates make few distinct positions between frames (44100 to
    // 11025 Hz has one, 48000 to 11025 Hz has 147), the weights for each are
    // kept once worked out, instead of being worked out for every frame.
    if (!same) {
        cache_.reset();
        taps_.clear();
        if (out_ * stride_ <= kMaxCachedWeights) {
            cache_ = std::make_unique_for_overwrite<double[]>(out_ * stride_);
            taps_.assign(out_, Taps{});  // a count of 0: not worked out yet
        }
    }
    Reset(0);
}

void Resampler::Reset(int64_t at) {
    index_ = at;
    rem_ = 0;
    win_.clear();
    winOff_ = 0;
    winStart_ = at - static_cast<int64_t>(history_);
}

void Resampler::Push(const float *frames, size_t count) {
    win_.insert(win_.end(), frames, frames + count * channels_);
    Drop();
}

// Lets go of the input the kernel no longer reaches, in large steps.
void Resampler::Drop() {
    const int64_t keep = index_ - static_cast<int64_t>(history_);
    if (keep <= winStart_) return;
    const size_t frames = winFrames();
    const size_t gone = static_cast<size_t>(std::min<int64_t>(keep - winStart_, static_cast<int64_t>(frames)));
    winOff_ += gone;
    winStart_ += static_cast<int64_t>(gone);
    if (winOff_ * channels_ * 2 >= win_.size() || winFrames() == 0) {
        win_.erase(win_.begin(), win_.begin() + static_cast<ptrdiff_t>(winOff_ * channels_));
        winOff_ = 0;
    }
}

size_t Resampler::Needed() const {
    const int64_t want = index_ + static_cast<int64_t>(ahead_);
    const int64_t have = NextInput();
    return want > have ? static_cast<size_t>(want - have) : 0;
}

int64_t Resampler::Advance(uint64_t frames) {
    // frames · step_ may not fit in 64 bits: split off whole multiples of
    // out_, each of which moves exactly step_ input frames.
    const uint64_t whole = frames / out_, part = frames % out_;
    const uint64_t t = rem_ + part * step_;
    index_ += static_cast<int64_t>(whole * step_ + t / out_);
    rem_ = t % out_;
    const int64_t from = index_ - static_cast<int64_t>(history_);
    if (from > NextInput()) {  // past all that is held: start the window afresh there
        win_.clear();
        winOff_ = 0;
        winStart_ = from;
    } else {
        Drop();
    }
    return index_;
}

// The kernel's taps for a position `rem` / out_ past an input frame: the
// first tap's offset from that frame, and the weights, normalised so that a
// constant stays exactly that constant.  Returns the number of taps (at
// most stride_).
size_t Resampler::Weights(uint64_t rem, int64_t *first, double *w) const {
    const KernelTable &kernel = Kernel();
    const double frac = static_cast<double>(rem) / static_cast<double>(out_);
    const int64_t lo = static_cast<int64_t>(std::ceil(frac - halfWidth_));
    const int64_t hi = static_cast<int64_t>(std::floor(frac + halfWidth_));
    double sum = 0;
    size_t count = 0;
    for (int64_t j = lo; j <= hi; ++j) {
        const double x = std::fabs(static_cast<double>(j) - frac) * tableScale_;
        const size_t i = static_cast<size_t>(x);
        double weight = 0;
        if (i < kZeroCrossings * kTableSteps) {
            weight = kernel[i] + (kernel[i + 1] - kernel[i]) * (x - static_cast<double>(i));
        }
        w[count++] = weight;
        sum += weight;
    }
    *first = lo;
    if (!(sum > 1e-9)) {  // cannot happen with this kernel; nearest frame then
        *first = 0;
        w[0] = 1;
        return 1;
    }
    for (size_t k = 0; k < count; ++k) w[k] /= sum;
    return count;
}

bool Resampler::Next(double *v) { return Read(v, 1) == 1; }

// Output frames one after another, with the window let go of once at the
// end: each frame is worked out as Next alone would.
size_t Resampler::Read(double *v, size_t frames) {
    const unsigned ch = channels_;
    const int64_t have = NextInput();
    if (frames == 0 || index_ + static_cast<int64_t>(ahead_) > have) return 0;  // the window may be empty
    const float *s = win_.data() + winOff_ * ch;
    size_t made = 0;
    if (step_ == 1 && out_ == 1) {  // the same rate: the input frames as they are (at least one is ready)
        made = std::min(frames, static_cast<size_t>(have - static_cast<int64_t>(ahead_) - index_ + 1));
        const float *p = s + static_cast<size_t>(index_ - winStart_) * ch;
        for (size_t k = 0; k < made; ++k, p += ch) {
            v[2 * k] = p[0];
            v[2 * k + 1] = p[ch - 1];
        }
        index_ += static_cast<int64_t>(made);
        Drop();
        return made;
    }
    for (; made < frames && index_ + static_cast<int64_t>(ahead_) <= have; ++made, v += 2) {
        const int64_t base = index_ - winStart_;  // the position's frame in the window
        if (rem_ == 0 && !down_) {
            const float *p = s + static_cast<size_t>(base) * ch;
            v[0] = p[0];
            v[1] = ch == 2 ? p[1] : p[0];
        } else {
            const double *w;
            int64_t first;
            size_t count;
            if (!taps_.empty()) {
                Taps &taps = taps_[rem_];
                w = &cache_[rem_ * stride_];
                if (taps.count == 0) taps.count = Weights(rem_, &taps.first, &cache_[rem_ * stride_]);
                first = taps.first;
                count = taps.count;
            } else {
                count = Weights(rem_, &first, scratch_.data());
                w = scratch_.data();
            }
            const float *p = s + static_cast<size_t>(base + first) * ch;
            double acc[2] = {0, 0};
            if (ch == 1) {
                for (size_t k = 0; k < count; ++k) acc[0] += w[k] * p[k];
                acc[1] = acc[0];
            } else {
                for (size_t k = 0; k < count; ++k) {
                    acc[0] += w[k] * p[2 * k];
                    acc[1] += w[k] * p[2 * k + 1];
                }
            }
            v[0] = acc[0];
            v[1] = acc[1];
        }
        // rem_ += step_, carried into index_; no division for every frame.
        index_ += static_cast<int64_t>(stepWhole_);
        rem_ += stepPart_;
        if (rem_ >= out_) {
            rem_ -= out_;
            ++index_;
        }
    }
    Drop();
    return made;
}

namespace {

// floor(t) for t already clamped to whole-number bounds within ±2^31:
// truncation toward zero, one less where that went up.  The same value as
// std::floor, without a call into the maths library for every sample.
inline double FloorClamped(double t) {
    const double i = static_cast<double>(static_cast<int32_t>(t));
    return i > t ? i - 1 : i;
}

// t clamped to [lo, hi].  The reader has made any NaN silence already;
// one made here anyway would be silence too, not a value out of range.
inline double Clamp(double t, double lo, double hi) {
    if (t >= lo) return t <= hi ? t : hi;
    return t < lo ? lo : 0.0;
}

// Rounded to the nearest step, halves up: floor(x · 2^(bits−1) + 0.5),
// then held to the format's range.  Clamping before the floor gives the
// same whole number as after it, as the bounds are whole numbers.
template <bool kSixteen>
inline uint8_t *Put(double x, uint8_t *out) {
    if constexpr (kSixteen) {
        const double q = FloorClamped(Clamp(x * 32768.0 + 0.5, -32768.0, 32767.0));
        const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(q));
        out[0] = static_cast<uint8_t>(bits & 0xFF);
        out[1] = static_cast<uint8_t>(bits >> 8);
        return out + 2;
    } else {
        out[0] = static_cast<uint8_t>(FloorClamped(Clamp(x * 128.0 + 0.5, -128.0, 127.0)) + 128.0);
        return out + 1;
    }
}

// One loop for each format, so that nothing is decided per sample.
template <bool kSixteen, unsigned kIn, unsigned kOut>
void PutFrames(const double *v, size_t frames, uint8_t *out) {
    for (size_t f = 0; f < frames; ++f, v += 2) {
        if constexpr (kOut == 1) {
            out = Put<kSixteen>(kIn == 2 ? (v[0] + v[1]) / 2 : v[0], out);
        } else {
            out = Put<kSixteen>(v[0], out);
            out = Put<kSixteen>(kIn == 2 ? v[1] : v[0], out);
        }
    }
}

template <bool kSixteen>
void PutFrames(const double *v, size_t frames, unsigned inChannels, unsigned outChannels, uint8_t *out) {
    if (outChannels == 1) {
        inChannels == 2 ? PutFrames<kSixteen, 2, 1>(v, frames, out) : PutFrames<kSixteen, 1, 1>(v, frames, out);
    } else {
        inChannels == 2 ? PutFrames<kSixteen, 2, 2>(v, frames, out) : PutFrames<kSixteen, 1, 2>(v, frames, out);
    }
}

}  // namespace

void QuantiseFrames(const double *v, size_t frames, unsigned inChannels, unsigned outChannels, bool sixteen,
                    uint8_t *out) {
    if (sixteen) {
        PutFrames<true>(v, frames, inChannels, outChannels, out);
    } else {
        PutFrames<false>(v, frames, inChannels, outChannels, out);
    }
}

}  // namespace winshim::winmm
