// Running a shell command from a test: what it printed, and its status.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

// The command's standard output; *status (if given) as pclose returns it.
inline std::string Shell(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Whether a program is on the PATH.
inline bool Have(const char *tool) { return !Shell(std::string("command -v ") + tool).empty(); }

}  // namespace test_support
