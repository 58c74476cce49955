// Text from the outside world (device names from the sound server, file
// names) comes as UTF-8; the program calls the ANSI functions, whose code
// page here is Windows-1252.  Every such name passes through this one
// conversion where it enters the platform's side the program sees.
#pragma once

#include <string>
#include <string_view>

namespace winshim {

// UTF-8 to Windows-1252: a character the code page lacks becomes '?', as
// the platform's own conversion does (one '?' per character), and so does
// every byte that is not part of well-formed UTF-8.
std::string Utf8ToAnsi(std::string_view utf8);

// Windows-1252 to UTF-8, for what goes back out (a terminal, a file name).
// The five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace winshim
