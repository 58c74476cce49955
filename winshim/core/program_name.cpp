/*
 * Keeps one process-wide name, built on first use; Get returns a reference, so a later Set shows
 * through it.
 */
#include "core/program_name.h"

#include <errno.h>  // program_invocation_short_name

#include <cstring>

namespace winshim::program_name {

namespace {

std::string &Name() {
    static std::string name = program_invocation_short_name;
    return name;
}

}  // namespace

void Set(const char *argv0) {
    if (!argv0 || !*argv0) return;
    const char *slash = std::strrchr(argv0, '/');
    const char *base = slash ? slash + 1 : argv0;
    // "/usr/bin/x" gives "x"; a path ending in a slash changes nothing.
    if (*base) Name() = base;
}

const std::string &Get() { return Name(); }

}  // namespace winshim::program_name
