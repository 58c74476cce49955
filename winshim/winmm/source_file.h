// What the file sources (source_file.cpp, source_render.cpp) share: the
// name and capabilities device 0 reports for a file, and the formats it
// can be opened in.
#pragma once

#include <string>

#include "winmm/source.h"

namespace winshim::winmm {

// The file's name as the device reports it ("standard input" for "-").
std::string BaseName(const std::string &path);
// Cuts a name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string &name, size_t limit);
Caps FileCaps(const std::string &name, unsigned channels);
// PCM, 1 or 2 channels of 8 or 16 bits, 1000 to 192000 frames a second.
bool FileSupports(const WAVEFORMATEX &f);

}  // namespace winshim::winmm
