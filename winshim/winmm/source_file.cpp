// The `file:` source: a decoded WAV file played in a loop as if it were the
// input, converted to the format device 0 is opened with.
//
// Position.  Output frame k of the stream (counted from Open) samples the
// file at k · fileRate / outRate frames.  The position is kept exactly, as
// a whole frame index and a remainder over outRate, so it never drifts and
// any way of cutting the stream into Produce() and Skip() calls gives the
// same bytes.  The file is treated as one period of an endless signal: its
// last frame is followed by its first.
//
// Resampling.  Each output value is a windowed-sinc interpolation of the
// file around that position (a Kaiser window over 16 zero crossings), so
// that a rate change neither smears the waveform as straight lines would nor
// folds what lies above the new Nyquist frequency back into the picture.
// Going down in rate, the kernel is widened to a low-pass just below the
// output's Nyquist frequency; going up or at the same rate it interpolates,
// and a position falling on a frame takes that frame unchanged, so a file
// in the opened format and rate plays back bit for bit.
#include "winmm/wav.h"

#include "core/codepage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <memory>
#include <numeric>
#include <vector>

namespace winshim::winmm {
namespace {

constexpr int kZeroCrossings = 16;  // the kernel's half-width, in zero crossings
constexpr int kTableSteps = 512;    // kernel table entries per zero crossing
constexpr double kKaiserBeta = 7.0;
// Going down in rate, the pass band ends at this fraction of the output's
// Nyquist frequency; the window's transition band takes the rest.
constexpr double kCutoff = 0.85;
// The most kernel weights kept per source (2 MiB of double).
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

// Cuts a name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string &name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

class WavSource final : public Source {
public:
    WavSource(WavAudio audio, const std::string &name) : audio_(std::move(audio)) {
        caps_.name = Utf8ToAnsi(CutName(name, MAXPNAMELEN - 1));  // the program reads its code page
        caps_.channels = audio_.channels;
        caps_.formats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 |
                        WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                        WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
        caps_.version = 0x0100;
        // Audio without a frame, or with other than one or two channels, cannot
        // be played: the source then refuses to open.
        frames_ = audio_.channels == 1 || audio_.channels == 2 ? audio_.Frames() : 0;
    }

    Caps Capabilities() override { return caps_; }

    bool Supports(const WAVEFORMATEX &f) override {
        return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
               (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
               f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
    }

    MMRESULT Open(const WAVEFORMATEX &f, Sink *) override {
        if (!Supports(f) || frames_ == 0) return WAVERR_BADFORMAT;
        outChannels_ = f.nChannels;
        sixteen_ = f.wBitsPerSample == 16;
        blockAlign_ = f.nBlockAlign;
        const uint64_t g = std::gcd(uint64_t{audio_.rate}, uint64_t{f.nSamplesPerSec});
        step_ = audio_.rate / g;
        out_ = f.nSamplesPerSec / g;
        down_ = step_ > out_;
        const double fc = down_ ? kCutoff * static_cast<double>(out_) / static_cast<double>(step_) : 1.0;
        halfWidth_ = kZeroCrossings / fc;
        tableScale_ = fc * kTableSteps;
        stride_ = static_cast<size_t>(2 * halfWidth_) + 2;
        scratch_.resize(stride_);
        CacheWeights();
        index_ = 0;
        rem_ = 0;
        pendingLen_ = 0;
        open_ = true;
        return MMSYSERR_NOERROR;
    }

    void Close() override { open_ = false; }

    bool Paced() const override { return true; }
    bool RunsWhileIdle() const override { return true; }

    size_t Produce(uint8_t *out, size_t count) override {
        if (!open_) return 0;
        size_t done = TakePending(out, count);
        while (count - done >= blockAlign_) {
            NextFrame(out + done);
            done += blockAlign_;
        }
        if (done < count) {
            NextFrame(pending_);
            pendingOff_ = 0;
            pendingLen_ = blockAlign_;
            done += TakePending(out + done, count - done);
        }
        return done;
    }

    void Skip(size_t count) override {
        if (!open_) return;
        count -= TakePending(nullptr, count);
        Advance(count / blockAlign_);
        if (size_t rest = count % blockAlign_) {
            NextFrame(pending_);
            pendingOff_ = rest;
            pendingLen_ = blockAlign_ - rest;
        }
    }

private:
    // Hands out (or, with out null, drops) what is left of a frame that an
    // earlier call cut short.
    size_t TakePending(uint8_t *out, size_t count) {
        size_t n = std::min(count, pendingLen_);
        if (out) std::copy_n(pending_ + pendingOff_, n, out);
        pendingOff_ += n;
        pendingLen_ -= n;
        return n;
    }

    // Moves on by `frames` output frames.
    void Advance(uint64_t frames) {
        const uint64_t n = frames_;
        // frames · step_ may not fit in 64 bits: split off whole multiples of
        // out_, each of which moves exactly step_ file frames.
        const uint64_t whole = frames / out_, part = frames % out_;
        const uint64_t t = rem_ + part * step_;
        index_ = (index_ + ((whole % n) * step_) % n + t / out_) % n;
        rem_ = t % out_;
    }

    // The kernel's taps for a position `rem` / out_ past a file frame: the
    // first tap's offset from that frame, and the weights, normalised so that
    // a constant stays exactly that constant.  Returns the number of taps
    // (at most stride_).
    size_t Weights(uint64_t rem, int64_t *first, double *w) const {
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

    // Where the rates make few distinct positions between frames (44100 to
    // 11025 Hz has one, 48000 to 11025 Hz has 147), the weights for each are
    // kept once worked out, instead of being worked out for every frame.
    void CacheWeights() {
        if (cachedStep_ == step_ && cachedOut_ == out_) return;
        cachedStep_ = step_;
        cachedOut_ = out_;
        cache_.reset();
        taps_.clear();
        if (out_ * stride_ > kMaxCachedWeights) return;
        cache_ = std::make_unique_for_overwrite<double[]>(out_ * stride_);
        taps_.assign(out_, Taps{});  // a count of 0: not worked out yet
    }

    // The file's channels at the current position.
    void Sample(double *v) {
        const unsigned ch = audio_.channels;
        const float *s = audio_.samples.data();
        if (rem_ == 0 && !down_) {
            for (unsigned c = 0; c < ch; ++c) v[c] = s[index_ * ch + c];
            return;
        }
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
        // The taps run on from the first, past the file's end to its start
        // (as often as needed for a file shorter than the kernel).
        const int64_t n = static_cast<int64_t>(frames_);
        int64_t start = (static_cast<int64_t>(index_) + first) % n;
        if (start < 0) start += n;
        size_t at = static_cast<size_t>(start);
        double acc[2] = {0, 0};
        while (count > 0) {
            const size_t run = std::min<size_t>(count, frames_ - at);
            const float *p = s + at * ch;
            if (ch == 1) {
                for (size_t k = 0; k < run; ++k) acc[0] += w[k] * p[k];
            } else {
                for (size_t k = 0; k < run; ++k) {
                    acc[0] += w[k] * p[2 * k];
                    acc[1] += w[k] * p[2 * k + 1];
                }
            }
            w += run;
            count -= run;
            at = 0;
        }
        v[0] = acc[0];
        v[1] = acc[1];
    }

    void NextFrame(uint8_t *out) {
        double v[2] = {0, 0};
        Sample(v);
        if (audio_.channels == 1) v[1] = v[0];
        double values[2] = {v[0], v[1]};
        if (outChannels_ == 1) values[0] = audio_.channels == 1 ? v[0] : (v[0] + v[1]) / 2;
        for (unsigned c = 0; c < outChannels_; ++c) {
            if (sixteen_) {
                const double q = std::clamp(std::floor(values[c] * 32768.0 + 0.5), -32768.0, 32767.0);
                const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(q));
                *out++ = static_cast<uint8_t>(bits & 0xFF);
                *out++ = static_cast<uint8_t>(bits >> 8);
            } else {
                const double q = std::clamp(std::floor(values[c] * 128.0 + 0.5) + 128.0, 0.0, 255.0);
                *out++ = static_cast<uint8_t>(q);
            }
        }
        Advance(1);
    }

    WavAudio audio_;
    Caps caps_;
    uint64_t frames_ = 0;

    bool open_ = false;
    unsigned outChannels_ = 1;
    bool sixteen_ = false;
    size_t blockAlign_ = 1;
    uint64_t step_ = 1;  // file frames per out_ output frames (the rates over their gcd)
    uint64_t out_ = 1;
    bool down_ = false;
    double halfWidth_ = kZeroCrossings;  // in file frames
    double tableScale_ = kTableSteps;    // kernel table entries per file frame
    size_t stride_ = 0;                  // the most taps a position can have

    struct Taps {
        int64_t first = 0;
        size_t count = 0;
    };
    uint64_t cachedStep_ = 0, cachedOut_ = 0;
    std::unique_ptr<double[]> cache_;  // out_ rows of stride_ weights, when not too many
    std::vector<Taps> taps_;           // per row
    std::vector<double> scratch_;

    uint64_t index_ = 0;  // the file frame at or before the position
    uint64_t rem_ = 0;    // how far past it, in 1/out_ of a frame

    uint8_t pending_[4] = {};
    size_t pendingOff_ = 0;
    size_t pendingLen_ = 0;
};

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.empty() ? path : base;
}

}  // namespace

std::unique_ptr<Source> MakeWavSource(WavAudio audio, const std::string &name) {
    return std::make_unique<WavSource>(std::move(audio), name);
}

std::unique_ptr<Source> MakeFileSource(const std::string &path, std::string *error) {
    WavAudio audio;
    if (!LoadWavFile(path, &audio, error)) return nullptr;
    return MakeWavSource(std::move(audio), BaseName(path));
}

}  // namespace winshim::winmm
