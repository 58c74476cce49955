// The resource compiler: a resource script in, the program's resources in
// the platform's binary formats out, and the C++ source that links them in
// as winshim_program_resources.
#pragma once

#include "script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

// RT_* type numbers.
enum : uint16_t {
    kBitmap = 2,
    kIcon = 3,
    kMenu = 4,
    kDialog = 5,
    kGroupIcon = 14,
};

struct Resource {
    uint16_t type = 0;
    std::string name;  // upper-case; empty when the resource has an integer id
    uint16_t id = 0;
    std::vector<unsigned char> data;
};

// Compiles the script at `path`, in script order.  Throws Error at the
// first thing wrong.
std::vector<Resource> Compile(const std::string &path, const std::vector<std::string> &include_dirs);
// The same for a script already in memory, read as if it were the file at
// `path` (the files it names are looked for next to `path`).
std::vector<Resource> CompileText(const std::string &path, const std::string &text,
                                  const std::vector<std::string> &include_dirs);

// The C++ source for `resources`; `script_name` is only mentioned in a
// comment.  The same resources always give the same text.
std::string EmitCpp(const std::vector<Resource> &resources, const std::string &script_name);

}  // namespace rc
