// What `#include <windows.h>` (and the other platform headers a script may
// name) gives a script: the constants resource scripts use, with their
// platform values.
#pragma once

#include <vector>

namespace rc {

struct SystemMacro {
    const char *name;
    const char *value;  // script text
};

const std::vector<SystemMacro> &SystemHeaderMacros();

}  // namespace rc
