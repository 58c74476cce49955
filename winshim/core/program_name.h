// The name the process was started by, as its messages on stderr and their
// hints give it ("NAME: WINSHIM_VIDEO: ...", "NAME --list-devices"): the
// last part of argv[0], whatever the program is called.
#pragma once

#include <string>

namespace winshim::program_name {

// Start-up: argv[0] as main() got it.  A null or empty one leaves the name
// the C library found for the process.
void Set(const char *argv0);
// The name; before Set (tests), the C library's short name of the process.
const std::string &Get();

}  // namespace winshim::program_name
