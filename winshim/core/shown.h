// A value from outside (a setting, an option, a path) as an error line
// repeats it: in single quotes, control bytes as \xNN, and no longer than
// kShownMax bytes of it, cut (at a character's start) with "..." after.
// An error line stays one short readable line, whatever the value held.
#pragma once

#include <string>
#include <string_view>

namespace winshim {

constexpr size_t kShownMax = 60;

std::string Shown(std::string_view value);

}  // namespace winshim
