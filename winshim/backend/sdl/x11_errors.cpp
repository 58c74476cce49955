// X errors recorded instead of ending the process.  See x11_errors.h.
#include "backend/sdl/x11_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/program_name.h"

namespace winshim::sdl::x11errors {

namespace {

Recorded g_recorded;

// The connection is gone or can be read no more (the server went away, or
// no memory was left for what it sent): the process ends with one line of
// its own, as when the Wayland compositor goes, not with Xlib's two.
int ConnectionLost(Display *) {
    const int why = errno;
    std::fprintf(stderr, "%s: the connection to the X server is lost: %s\n", program_name::Get().c_str(),
                 std::strerror(why));
    std::exit(1);
}

}  // namespace

int Record(Display *, XErrorEvent *error) {
    ++g_recorded.count;
    g_recorded.last_error = error->error_code;
    g_recorded.last_request = error->request_code;
    return 0;
}

void Start() { XSetErrorHandler(Record); }

void CatchConnectionLoss() { XSetIOErrorHandler(ConnectionLost); }

Recorded Errors() { return g_recorded; }

}  // namespace winshim::sdl::x11errors
