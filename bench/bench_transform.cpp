// The spectrum transform, scalar and SSE2, beside single-precision 512-point
// transforms of FFTW (complex, measured plan) and KissFFT (complex and real)
// on the same block.  A summary at the end gives each one's time over the
// SSE2 path's.
//
// Ours works from and to bytes, so its time includes loading the samples and
// making the bin bytes, and each iteration first restores the block (a
// 512-byte copy, a few nanoseconds); the others time the transform alone.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/transform.h"

namespace {

constexpr int N = SPECTRUM_POINTS;

// What the spectrum view hands over: a rectified tone with a little noise,
// 0 ... 127.
struct Block {
    BYTE bytes[N];
    float samples[N];
    Block() {
        unsigned noise = 12345;
        for (int n = 0; n < N; n++) {
            noise = noise * 1103515245u + 12345u;
            double v = 100 * std::sin(2 * std::numbers::pi * 17.3 * n / N) + (int)((noise >> 16) % 21) - 10;
            int s = std::min(127, (int)std::lround(std::abs(v)));
            bytes[n] = (BYTE)s;
            samples[n] = (float)s;
        }
    }
};

const Block &TheBlock() {
    static const Block block;
    return block;
}

void RunSpectrumTransform(benchmark::State &state, void (*transform)(BYTE *)) {
    if (InitSpectrumTables() != 0) {
        state.SkipWithError("the spectrum tables could not be allocated");
        return;
    }
    BYTE block[N];
    for (auto _ : state) {
        std::memcpy(block, TheBlock().bytes, N);
        transform(block);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    FreeSpectrumTables();
}

void BM_SpectrumTransformScalar(benchmark::State &state) { RunSpectrumTransform(state, SpectrumTransformScalar); }
BENCHMARK(BM_SpectrumTransformScalar);

#if defined(__SSE2__)
void BM_SpectrumTransformSse2(benchmark::State &state) { RunSpectrumTransform(state, SpectrumTransformSse2); }
BENCHMARK(BM_SpectrumTransformSse2);
#endif

void BM_FftwComplex(benchmark::State &state) {
    fftwf_complex *in = fftwf_alloc_complex(N);
    fftwf_complex *out = fftwf_alloc_complex(N);
    // Planning with FFTW_MEASURE overwrites the arrays, so fill them after.
    fftwf_plan plan = fftwf_plan_dft_1d(N, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (int n = 0; n < N; n++) {
        in[n][0] = TheBlock().samples[n];
        in[n][1] = 0;
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwComplex);

void BM_KissFftComplex(benchmark::State &state) {
    kiss_fft_cfg cfg = kiss_fft_alloc(N, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> in(N), out(N);
    for (int n = 0; n < N; n++) in[n] = kiss_fft_cpx{TheBlock().samples[n], 0};
    for (auto _ : state) {
        kiss_fft(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}
BENCHMARK(BM_KissFftComplex);

void BM_KissFftReal(benchmark::State &state) {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(N, 0, nullptr, nullptr);
    std::vector<kiss_fft_scalar> in(TheBlock().samples, TheBlock().samples + N);
    std::vector<kiss_fft_cpx> out(N / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(cfg);
}
BENCHMARK(BM_KissFftReal);

// The console report, then each benchmark's median time over the SSE2
// path's (or the scalar path's where there is no SSE2).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();  // --benchmark_report_aggregates_only
            } else {
                continue;
            }
            if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const char *base = Has("BM_SpectrumTransformSse2") ? "BM_SpectrumTransformSse2" : "BM_SpectrumTransformScalar";
        if (!Has(base)) return;
        double reference = Time(base);
        std::FILE *out = stdout;
        std::fprintf(out, "\nTime over %s (median of runs):\n", base);
        for (const std::string &name : order_) std::fprintf(out, "  %-28s %8.3f\n", name.c_str(), Time(name) / reference);
        std::fflush(out);
    }

private:
    bool Has(const std::string &name) const { return medians_.count(name) || times_.count(name); }
    double Time(const std::string &name) const {
        auto median = medians_.find(name);
        return median != medians_.end() ? median->second : Median(times_.at(name));
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fftwf_cleanup();
    return 0;
}
