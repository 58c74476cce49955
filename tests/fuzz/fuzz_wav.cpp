// Any bytes as a WAV file: the reader either refuses them with one line or
// gives at most two channels of at least one frame, every value in [-1, 1];
// a source over what it gives then plays in 8-bit mono and 16-bit stereo at
// 11025 Hz, and cutting the stereo stream into odd pieces, some skipped,
// gives the bytes of one long Produce.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winmm/wav.h"

using namespace winshim::winmm;

namespace {

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "fuzz_wav: %s\n", what);
    std::abort();
}

WAVEFORMATEX Format(WORD channels, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = 11025;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

std::vector<uint8_t> Play(Source &source, const WAVEFORMATEX &format, size_t count) {
    if (source.Open(format, nullptr) != MMSYSERR_NOERROR) Die("the source refused a format it supports");
    std::vector<uint8_t> out(count);
    if (source.Produce(out.data(), count) != count) Die("the source ran out");
    source.Close();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    WavAudio audio;
    std::string error;
    if (!ReadWav(data, size, &audio, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) Die("a refusal without a one-line message");
        if (!audio.samples.empty()) Die("a refused file left samples behind");
        return 0;
    }
    if (audio.channels < 1 || audio.channels > 2 || audio.Frames() == 0 ||
        audio.samples.size() != audio.Frames() * audio.channels || audio.rate == 0 || audio.rate > kMaxWavRate) {
        Die("accepted audio out of shape");
    }
    for (float v : audio.samples) {
        if (!(v >= -1.0f && v <= 1.0f)) Die("a decoded value outside [-1, 1]");
    }

    auto source = MakeWavSource(std::move(audio), "fuzz.wav");
    Play(*source, Format(1, 8), 2048);
    const WAVEFORMATEX stereo = Format(2, 16);
    const std::vector<uint8_t> whole = Play(*source, stereo, 2048);

    if (source->Open(stereo, nullptr) != MMSYSERR_NOERROR) Die("the source refused to open again");
    std::vector<uint8_t> piece(2048);
    size_t at = 0, n = 1 + size % 5;
    for (int i = 0; at < whole.size(); ++i) {
        const size_t take = std::min(n, whole.size() - at);
        if (i % 3 == 2) {
            source->Skip(take);
        } else {
            if (source->Produce(piece.data(), take) != take) Die("the source ran out");
            if (std::memcmp(piece.data(), whole.data() + at, take) != 0) Die("pieces differ from one long Produce");
        }
        at += take;
        n = n * 3 % 61 + 1;
    }
    source->Close();
    return 0;
}
