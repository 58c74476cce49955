// The platform's own failures that end the process (out of memory, out of
// descriptors, a write that was refused): one line on stderr naming the
// cause, after the program's name, what the trace holds written out, and
// status 1.  Never an abort or a core dump.
#pragma once

namespace winshim::fatal {

// "NAME: " and the parts, joined as they are, on one line; then _exit(1).
// Allocates nothing, so it can report running out of memory.  Any thread.
[[noreturn]] void Exit(const char *part, const char *part2 = nullptr, const char *part3 = nullptr,
                       const char *part4 = nullptr);

// From here on an exception nobody catches, on any thread (std::bad_alloc
// as "out of memory", std::system_error by its reason), ends the process
// through Exit instead of std::terminate's abort.
void InstallHandlers();

}  // namespace winshim::fatal
