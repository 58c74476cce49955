// Reading the files a wave-input source plays from (a WAV file, raw
// blocks): the whole file, up to a limit, with one-line errors that name it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winshim::winmm {

// The path as an error line shows it: control characters become '?'.
std::string PrintablePath(const std::string &path);

// Reads all of `path` (a regular file or a pipe) into *bytes.  A file larger
// than `limit` bytes, one that cannot be opened or read, or a directory
// gives false with *error = "PATH: why".  The buffer never grows past the
// limit, whatever size the file claims.
bool ReadInputFile(const std::string &path, uint64_t limit, std::vector<uint8_t> *bytes, std::string *error);

}  // namespace winshim::winmm
