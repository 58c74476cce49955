// The file: source's resampler beside libsamplerate and SDL_AudioStream, on
// what the program asks of it: stereo music at 44100 or 48000 Hz down to
// 11025 Hz, streamed a block at a time.  For each it prints
//   sine SNR     a 1 kHz sine at half scale: the fitted sine against what
//                is left (dB; more is better)
//   alias        an 8 kHz sine at full scale, above the output's Nyquist
//                frequency: what folds back (dB below full scale; more
//                negative is better)
//   speed        output frames made per second of CPU time, stereo, in
//                blocks of 1024 input frames
#include <SDL.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "winmm/resampler.h"

namespace {

using Convert = std::function<std::vector<float>(const std::vector<float> &in, int inRate, int outRate)>;

std::vector<float> Sine(int rate, double hz, double amplitude, double seconds) {
    std::vector<float> s;
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        s.push_back(v);
        s.push_back(v);
    }
    return s;
}

std::vector<float> Own(const std::vector<float> &in, int inRate, int outRate) {
    winshim::winmm::Resampler rs;
    rs.Configure(static_cast<uint32_t>(inRate), static_cast<uint32_t>(outRate), 2);
    std::vector<float> quiet(rs.History() * 2, 0.0f);
    rs.Push(quiet.data(), rs.History());
    std::vector<float> out;
    out.reserve(in.size() * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 16);
    const size_t frames = in.size() / 2;
    double v[2];
    for (size_t at = 0; at < frames; at += 1024) {
        const size_t n = std::min<size_t>(1024, frames - at);
        rs.Push(in.data() + at * 2, n);
        while (rs.Next(v)) {
            out.push_back(static_cast<float>(v[0]));
            out.push_back(static_cast<float>(v[1]));
        }
    }
    return out;
}

Convert Src(int type) {
    return [type](const std::vector<float> &in, int inRate, int outRate) {
        int error = 0;
        SRC_STATE *st = src_new(type, 2, &error);
        std::vector<float> out(in.size() * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 4096);
        size_t made = 0;
        const size_t frames = in.size() / 2;
        for (size_t at = 0; at < frames;) {
            SRC_DATA d{};
            d.data_in = in.data() + at * 2;
            d.input_frames = static_cast<long>(std::min<size_t>(1024, frames - at));
            d.data_out = out.data() + made * 2;
            d.output_frames = static_cast<long>(out.size() / 2 - made);
            d.src_ratio = static_cast<double>(outRate) / inRate;
            d.end_of_input = 0;
            src_process(st, &d);
            made += static_cast<size_t>(d.output_frames_gen);
            at += static_cast<size_t>(d.input_frames_used);
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
        }
        src_delete(st);
        out.resize(made * 2);
        return out;
    };
}

std::vector<float> Sdl(const std::vector<float> &in, int inRate, int outRate) {
    SDL_AudioStream *st = SDL_NewAudioStream(AUDIO_F32SYS, 2, inRate, AUDIO_F32SYS, 2, outRate);
    std::vector<float> out;
    std::vector<float> buf(8192);
    const size_t frames = in.size() / 2;
    for (size_t at = 0; at < frames; at += 1024) {
        const size_t n = std::min<size_t>(1024, frames - at);
        SDL_AudioStreamPut(st, in.data() + at * 2, static_cast<int>(n * 2 * sizeof(float)));
        int got;
        while ((got = SDL_AudioStreamGet(st, buf.data(), static_cast<int>(buf.size() * sizeof(float)))) > 0) {
            out.insert(out.end(), buf.begin(), buf.begin() + got / static_cast<int>(sizeof(float)));
        }
    }
    SDL_FreeAudioStream(st);
    return out;
}

// Fits offset, sine and cosine at `hz` to the left channel past its first
// tenth (the start-up) and returns the fitted amplitude and the RMS of
// what is left.
void Fit(const std::vector<float> &out, int rate, double hz, double *amplitude, double *residual) {
    const size_t n = out.size() / 2, from = n / 10;
    const double w = 2 * std::numbers::pi * hz / rate;
    // Least squares on the three functions, by their normal equations.
    double m[3][4] = {};
    for (size_t i = from; i < n; ++i) {
        const double f[3] = {1, std::sin(w * static_cast<double>(i)), std::cos(w * static_cast<double>(i))};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += f[r] * f[c];
            m[r][3] += f[r] * out[2 * i];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double k = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= k * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
    double sum = 0;
    for (size_t i = from; i < n; ++i) {
        const double e = out[2 * i] - (a + b * std::sin(w * static_cast<double>(i)) + c * std::cos(w * static_cast<double>(i)));
        sum += e * e;
    }
    *amplitude = std::hypot(b, c);
    *residual = std::sqrt(sum / static_cast<double>(n - from));
}

double RmsDb(const std::vector<float> &out) {
    const size_t n = out.size() / 2, from = n / 10;
    double sum = 0;
    for (size_t i = from; i < n; ++i) sum += out[2 * i] * out[2 * i];
    const double rms = std::sqrt(sum / static_cast<double>(n - from));
    return 20 * std::log10(std::max(rms * std::sqrt(2.0), 1e-12));  // against a full-scale sine
}

}  // namespace

int main() {
    SDL_Init(0);
    struct Candidate {
        const char *name;
        Convert convert;
    };
    const Candidate candidates[] = {
        {"own windowed sinc", Own},
        {"libsamplerate SINC_FASTEST", Src(SRC_SINC_FASTEST)},
        {"libsamplerate SINC_MEDIUM", Src(SRC_SINC_MEDIUM_QUALITY)},
        {"libsamplerate LINEAR", Src(SRC_LINEAR)},
        {"SDL_AudioStream", Sdl},
    };
    for (int inRate : {44100, 48000}) {
        const int outRate = 11025;
        std::printf("%d -> %d Hz, stereo\n", inRate, outRate);
        std::printf("  %-28s %12s %10s %16s\n", "resampler", "sine SNR", "alias", "speed");
        const std::vector<float> sine = Sine(inRate, 1000, 0.5, 2), high = Sine(inRate, 8000, 1.0, 2);
        const std::vector<float> long_ = Sine(inRate, 440, 0.5, 60);
        for (const Candidate &c : candidates) {
            double amplitude, residual;
            Fit(c.convert(sine, inRate, outRate), outRate, 1000, &amplitude, &residual);
            const double snr = 20 * std::log10(amplitude / std::sqrt(2.0) / std::max(residual, 1e-12));
            const double alias = RmsDb(c.convert(high, inRate, outRate));
            const auto t0 = std::chrono::steady_clock::now();
            const size_t made = c.convert(long_, inRate, outRate).size() / 2;
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("  %-28s %9.1f dB %7.1f dB %9.1f M/s\n", c.name, snr, alias, static_cast<double>(made) / s / 1e6);
        }
    }
    SDL_Quit();
    return 0;
}
