// Mixing an application's streams, as `app:` does once a poll: N streams
// each bring one 512-byte fragment of 16-bit stereo, and the mix takes them
// into one timeline.  Time a poll's mix, by the number of streams.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backend/pulse/stream_mix.h"

namespace {

void BM_MixAPoll(benchmark::State &state) {
    const auto streams = static_cast<uint32_t>(state.range(0));
    winshim::pulse::StreamMix mix(16, 4, 100000);
    for (uint32_t id = 0; id < streams; ++id) mix.Add(id);
    std::vector<uint8_t> fragment(512);
    for (size_t i = 0; i < fragment.size(); ++i) fragment[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> out;
    uint64_t now = 1000000;
    for (auto _ : state) {
        for (uint32_t id = 0; id < streams; ++id) mix.Push(id, fragment.data(), fragment.size());
        out.clear();
        benchmark::DoNotOptimize(mix.Mix(&out, now += 11610));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_MixAPoll)->Arg(1)->Arg(2)->Arg(4);

}  // namespace
