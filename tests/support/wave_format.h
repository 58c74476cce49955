// Wave formats and the done bit as the tests and benchmarks of the wave
// input use them.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstddef>

namespace test_support {

// Integer PCM with the block alignment and byte rate it implies.
inline WAVEFORMATEX Pcm(WORD channels, WORD bits, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The program's view of a header's flags: an acquire load of dwFlags, so
// that the block's bytes are visible once WHDR_DONE is.  The structure is
// byte-packed, so the word is reached by its offset.
inline DWORD AcquireFlags(WAVEHDR &h) {
    auto *word = reinterpret_cast<DWORD *>(reinterpret_cast<unsigned char *>(&h) + offsetof(WAVEHDR, dwFlags));
    return std::atomic_ref<DWORD>(*word).load(std::memory_order_acquire);
}

}  // namespace test_support
