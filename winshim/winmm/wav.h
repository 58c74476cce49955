// WAV files for the `file:` source: the reader and the source that plays a
// decoded file as if it were the input.
//
// The reader takes RIFF/WAVE with its chunks in any order (the fmt chunk
// must come before the data chunk), skips chunks it does not know, and
// decodes PCM at 8 (unsigned), 16, 24 and 32 bits, IEEE float at 32 bits
// and the extensible format whose sub-format is one of those.  It keeps at
// most two channels: a file with more keeps its first two.
//
// Sizes the file gives are never trusted: everything is checked against the
// bytes actually present before anything is read or allocated.  A data
// chunk that runs past the end of the file is accepted only from a file
// written as a stream (RIFF size 0 or 0xFFFFFFFF, left as a placeholder by
// writers that cannot seek back): it then holds whatever whole frames are
// there, and so does a data chunk of size 0 in such a file.  In any other
// file it means the file is truncated, and is refused.  The RIFF size is
// otherwise not relied on: chunks are looked for up to the file's real end.
#pragma once

#include "winmm/source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winshim::winmm {

struct WavAudio {
    uint32_t rate = 0;          // frames per second, 1 … kMaxWavRate
    uint16_t channels = 0;      // kept channels: 1 or 2
    uint16_t fileChannels = 0;  // as the file declares them, 1 … kMaxWavChannels
    uint16_t encoding = 0;      // 1 (PCM) or 3 (IEEE float), also for the extensible format
    uint16_t bits = 0;          // bits per sample in the file
    std::vector<float> samples; // interleaved frames, each value in [-1, 1]

    size_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

inline constexpr uint32_t kMaxWavRate = 384000;
inline constexpr uint16_t kMaxWavChannels = 32;
// The largest file LoadWavFile reads, and the most decoded samples (1 GiB of
// float) the reader keeps.
inline constexpr uint64_t kMaxWavFileBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxWavSamples = (uint64_t{1} << 30) / sizeof(float);

// Decodes a whole WAV file held in memory.  On failure returns false and sets
// *error to one line saying what is wrong (no file name); *out is then left
// empty.
bool ReadWav(const unsigned char *data, size_t size, WavAudio *out, std::string *error);

// Reads and decodes the file at `path`.  On failure *error is one line that
// names the file and what is wrong: "PATH: reason".
bool LoadWavFile(const std::string &path, WavAudio *out, std::string *error);

// The `file:PATH` source: a paced source that plays the file in a loop,
// converted to whatever PCM format device 0 is opened with.  nullptr and
// *error as LoadWavFile when the file cannot be used.
std::unique_ptr<Source> MakeFileSource(const std::string &path, std::string *error);

// The same source over audio already decoded; `name` is what the device
// reports (cut to 31 characters).  `audio` must hold at least one frame.
std::unique_ptr<Source> MakeWavSource(WavAudio audio, const std::string &name);

}  // namespace winshim::winmm
