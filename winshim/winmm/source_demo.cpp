// The `demo` source: a 20-second loop made to give every display mode
// something to show.
//
//    0.0 –  4.0 s  sweeps: left rises 60 Hz → 6 kHz, right falls, both
//                  growing from quiet to near full scale
//    4.4 –  8.4 s  four chords, a second each: triads on the left, bass and
//                  a high third on the right, struck and decaying
//    8.8 – 12.8 s  beats at 120 a minute: kick on both sides, snare mostly
//                  right, hi-hat on the eighths mostly left
//   13.2 – 16.8 s  noise bursts of random length and level, white on the
//                  left, darker on the right
//   17.2 – 20.0 s  a tone with vibrato climbing in level steps on the left;
//                  two beating tones fading out on the right
//
// with 0.4 s of silence between the parts.  Every sample is a function of
// its frame number alone (the noise comes from a hash of it), so the signal
// is the same on every run and skipping ahead costs nothing.
#include "winmm/sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace winshim::winmm {

namespace {

constexpr double kLoopSeconds = 20.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A uniform value in [0, 1) for (n, stream).
double Hash01(uint64_t n, uint64_t stream) {
    return static_cast<double>(Mix(n * 0x100000001B3ull ^ Mix(stream)) >> 11) * (1.0 / 9007199254740992.0);
}

double Noise(uint64_t n, uint64_t stream) { return 2.0 * Hash01(n, stream) - 1.0; }

// 1 inside [start, end), ramping over `fade` seconds at both ends; 0 outside.
double Window(double t, double start, double end, double fade) {
    if (t < start || t >= end) return 0.0;
    return std::min({1.0, (t - start) / fade, (end - t) / fade});
}


struct Stereo {
    double left = 0.0, right = 0.0;
};

// Exponential sweeps: frequency f0·e^(kt), whose phase is 2π·f0·(e^(kt) − 1)/k.
Stereo Sweeps(double t) {
    constexpr double kLength = 4.0, kLow = 60.0, kHigh = 6000.0;
    static const double k = std::log(kHigh / kLow) / kLength;
    static const double kGrowth = std::log(0.95 / 0.03) / kLength;
    const double rise = std::exp(k * t);
    const double up = std::sin(kTwoPi * kLow * (rise - 1.0) / k);
    const double down = std::sin(kTwoPi * kHigh * (1.0 - 1.0 / rise) / k);
    const double level = 0.03 * std::exp(kGrowth * t) * Window(t, 0.0, kLength, 0.01);
    return {up * level, down * level};
}

double Note(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Each chord's voices in Hz: three on the left, three on the right.
struct Chord {
    double left[3], right[3];
};

const Chord *ChordTable() {
    static const Chord *table = [] {
        static const int kTriads[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
        static Chord chords[4];
        for (int i = 0; i < 4; ++i) {
            const int *c = kTriads[i];
            chords[i] = {{Note(c[0]), Note(c[1]), Note(c[2])}, {Note(c[0] - 24), Note(c[0] - 17), Note(c[1] + 12)}};
        }
        return chords;
    }();
    return table;
}

// A voice with a little of its octave: sin φ + 0.3 sin 2φ.
double Voice(double f, double tau) {
    const double phase = kTwoPi * f * tau;
    const double s = std::sin(phase), c = std::cos(phase);
    return s * (1.0 + 0.6 * c);
}

double ChordEnvelope(double tau) {
    return std::min(1.0, tau / 0.02) * std::exp(-1.2 * tau) * Window(tau, 0.0, 1.0, 0.02);
}

// The chord from its six voices' values, left ones first.
Stereo ChordOf(double envelope, const double v[6]) {
    const double left = (v[0] + v[1] + v[2]) / 3.9;
    const double right = (v[3] + v[4] + v[5]) / 3.9;
    return {0.6 * envelope * left, 0.6 * envelope * right};
}

Stereo Chords(double u) {
    const int i = std::clamp(static_cast<int>(u), 0, 3);
    const double tau = u - i;
    const Chord &c = ChordTable()[i];
    const double v[6] = {Voice(c.left[0], tau),  Voice(c.left[1], tau),  Voice(c.left[2], tau),
                         Voice(c.right[0], tau), Voice(c.right[1], tau), Voice(c.right[2], tau)};
    return ChordOf(ChordEnvelope(tau), v);
}

// The chords' six voices frame by frame without a sine each: each voice's
// sin φ and cos φ turn by its step of phase a frame, and are taken afresh
// at its chord's start and every kExactEvery frames, so that what the
// turning adds up stays below 1e-12.  Values this near are not the exact
// signal's bits; Render uses them only where they round to the same
// sample (see kRoundingMargin).
class ChordVoices {
public:
    explicit ChordVoices(double rate) : rate_(rate) {}

    // The voices at `tau` into chord `chord` (the frame after the last one
    // asked for, or any frame: it starts afresh when not the next).
    void At(int chord, double tau, uint64_t frame, double v[6]) {
        if (chord != chord_ || frame != next_ || ++since_exact_ == kExactEvery) Start(chord, tau);
        for (int k = 0; k < 6; ++k) {
            v[k] = sin_[k] * (1.0 + 0.6 * cos_[k]);
            const double s = sin_[k] * turn_cos_[k] + cos_[k] * turn_sin_[k];
            cos_[k] = cos_[k] * turn_cos_[k] - sin_[k] * turn_sin_[k];
            sin_[k] = s;
        }
        next_ = frame + 1;
    }

private:
    static constexpr int kExactEvery = 64;

    void Start(int chord, double tau) {
        const Chord &c = ChordTable()[chord];
        const double f[6] = {c.left[0], c.left[1], c.left[2], c.right[0], c.right[1], c.right[2]};
        for (int k = 0; k < 6; ++k) {
            const double phase = kTwoPi * f[k] * tau;
            sin_[k] = std::sin(phase);
            cos_[k] = std::cos(phase);
            const double step = kTwoPi * f[k] / rate_;
            turn_sin_[k] = std::sin(step);
            turn_cos_[k] = std::cos(step);
        }
        chord_ = chord;
        since_exact_ = 0;
    }

    double rate_;
    int chord_ = -1;
    uint64_t next_ = 0;
    int since_exact_ = 0;
    double sin_[6] = {}, cos_[6] = {}, turn_sin_[6] = {}, turn_cos_[6] = {};
};

Stereo Beats(double u, uint64_t frame) {
    const int beat = static_cast<int>(u / 0.5);
    const double tau = u - beat * 0.5;
    const double eighth = std::fmod(u, 0.25);
    const double kick = std::sin(kTwoPi * (45.0 * tau + 90.0 * 0.03 * (1.0 - std::exp(-tau / 0.03)))) *
                        std::exp(-tau / 0.15) * std::min(1.0, tau / 0.002);
    double snare = 0.0;
    if (beat % 2 == 1) {
        snare = Noise(frame, 11) * std::exp(-tau / 0.07) + 0.5 * std::sin(kTwoPi * 180.0 * tau) * std::exp(-tau / 0.05);
    }
    const double hat = Noise(frame, 23) * std::exp(-eighth / 0.012);
    const double edge = Window(u, 0.0, 4.0, 0.01);
    return {edge * (0.85 * kick + 0.25 * snare + 0.35 * hat), edge * (0.75 * kick + 0.55 * snare + 0.1 * hat)};
}

Stereo Bursts(double u, double t, uint64_t frame) {
    const int slot = static_cast<int>(u / 0.2);
    const double sigma = u - slot * 0.2;
    auto burst = [&](int channel) {
        const uint64_t id = static_cast<uint64_t>(slot) * 2 + static_cast<uint64_t>(channel);
        const double length = 0.04 + 0.14 * Hash01(id, 101);
        const double level = 0.05 + 0.85 * std::sqrt(Hash01(id, 202));
        return level * Window(sigma, 0.0, length, 0.004);
    };
    const double white = Noise(frame, 31);
    const double dark = Noise(static_cast<uint64_t>(t * 1500.0), 37);  // held for 1/1500 s
    return {burst(0) * white, burst(1) * dark};
}

Stereo Levels(double u) {
    constexpr double kLength = 2.8;
    const int step = std::min(static_cast<int>(u / 0.35), 7);
    const double leftDb = -40.0 + step * (39.0 / 7.0);
    const double rightDb = -1.0 - 39.0 * (u / kLength);
    const double vibrato = std::sin(kTwoPi * 440.0 * u + 1.2 * std::sin(kTwoPi * 5.0 * u));
    const double beating = 0.5 * (std::sin(kTwoPi * 660.0 * u) + std::sin(kTwoPi * 663.0 * u));
    const double edge = Window(u, 0.0, kLength, 0.05);
    constexpr double kDbToLog = 0.11512925464970229;  // ln 10 / 20
    return {edge * std::exp(leftDb * kDbToLog) * vibrato, edge * std::exp(rightDb * kDbToLog) * beating};
}

// The signal at t seconds into the loop.
Stereo Signal(double t, uint64_t frame) {
    if (t < 4.0) return Sweeps(t);
    if (t >= 4.4 && t < 8.4) return Chords(t - 4.4);
    if (t >= 8.8 && t < 12.8) return Beats(t - 8.8, frame);
    if (t >= 13.2 && t < 16.8) return Bursts(t - 13.2, t, frame);
    if (t >= 17.2) return Levels(t - 17.2);
    return {};
}

class DemoSource final : public Source {
public:
    Caps Capabilities() override {
        Caps caps;
        caps.name = "Korvane demo signal";
        caps.channels = 2;
        caps.formats = kAllWaveFormats;
        return caps;
    }
    bool Supports(const WAVEFORMATEX &format) override { return PacedRateOk(format); }
    MMRESULT Open(const WAVEFORMATEX &format, Sink *) override {
        format_ = format;
        position_ = 0;  // every opening starts the loop again
        voices_ = ChordVoices(static_cast<double>(format.nSamplesPerSec));
        return MMSYSERR_NOERROR;
    }
    void Close() override {}
    bool Paced() const override { return true; }
    bool RunsWhileIdle() const override { return true; }

    // Whole frames are rendered straight into `out`; only a frame split by
    // the start or end of the request goes through a frame of its own.
    size_t Produce(uint8_t *out, size_t count) override {
        const unsigned align = format_.nBlockAlign;
        size_t done = 0;
        while (done < count) {
            const uint64_t frame = position_ / align;
            const unsigned offset = static_cast<unsigned>(position_ % align);
            if (offset == 0 && count - done >= align) {
                const size_t frames = (count - done) / align;
                RenderFrames(frame, frames, out + done);
                done += frames * align;
                position_ += frames * align;
                continue;
            }
            uint8_t bytes[4];
            RenderFrames(frame, 1, bytes);
            const size_t n = std::min<size_t>(align - offset, count - done);
            std::memcpy(out + done, bytes + offset, n);
            done += n;
            position_ += n;
        }
        return count;
    }
    void Skip(size_t count) override { position_ += count; }

private:
    // `frames` frames from `frame` on, nBlockAlign bytes each.  The chords
    // take their voices from ChordVoices wherever that rounds to the same
    // samples; every other frame is Signal's.
    void RenderFrames(uint64_t frame, size_t frames, uint8_t *out) {
        const uint64_t rate = format_.nSamplesPerSec;
        const uint64_t loop = static_cast<uint64_t>(kLoopSeconds) * rate;
        const double seconds = static_cast<double>(rate);
        uint64_t inLoop = frame % loop;
        for (size_t f = 0; f < frames; ++f, out += format_.nBlockAlign) {
            const double t = static_cast<double>(inLoop) / seconds;
            bool done = false;
            if (t >= 4.4 && t < 8.4) {
                const double u = t - 4.4;
                const int i = std::clamp(static_cast<int>(u), 0, 3);
                const double tau = u - i;
                double v[6];
                voices_.At(i, tau, inLoop, v);
                done = Put(ChordOf(ChordEnvelope(tau), v), false, out);
            }
            if (!done) Put(Signal(t, inLoop), true, out);
            if (++inLoop == loop) inLoop = 0;
        }
    }

    // Writes the frame of `s`, when `exact` or when each of its samples is
    // the one the exact signal rounds to: no nearer than kRoundingMargin of
    // a step to a half-way point between two samples.  ChordVoices' values
    // lie within 1e-10 of the exact signal's, and the chords' sums scale
    // that to below 1e-5 of a 16-bit step, a hundredth of the margin.
    bool Put(Stereo s, bool exact, uint8_t *out) const {
        constexpr double kRoundingMargin = 1e-3;
        double values[2] = {std::clamp(s.left, -0.98, 0.98), std::clamp(s.right, -0.98, 0.98)};
        const unsigned channels = format_.nChannels;
        const bool bytes8 = format_.wBitsPerSample == 8;
        const double scale = bytes8 ? 127.0 : 32767.0;
        if (channels == 1) values[0] = 0.5 * (values[0] + values[1]);
        if (!exact) {
            for (unsigned c = 0; c < channels; ++c) {
                const double x = values[c] * scale;
                if (std::abs(x - std::floor(x) - 0.5) < kRoundingMargin) return false;
            }
        }
        for (unsigned c = 0; c < channels; ++c) {
            if (bytes8) {
                out[c] = static_cast<uint8_t>(128 + std::lround(values[c] * 127.0));
            } else {
                const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(values[c] * 32767.0)));
                out[2 * c] = static_cast<uint8_t>(v & 0xFF);
                out[2 * c + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        return true;
    }

    WAVEFORMATEX format_{};
    ChordVoices voices_{1.0};
    uint64_t position_ = 0;  // bytes into the signal since the opening
};

}  // namespace

std::unique_ptr<Source> MakeDemoSource() { return std::make_unique<DemoSource>(); }

}  // namespace winshim::winmm
