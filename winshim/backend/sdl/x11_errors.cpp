// X errors recorded instead of ending the process.  See x11_errors.h.
#include "backend/sdl/x11_errors.h"

#include <cerrno>
#include <cstring>

#include "core/fatal.h"

namespace winshim::sdl::x11errors {

namespace {

Recorded g_recorded;

// The connection to the server broke: the server went away, or a read or a
// write failed (for want of memory, say).  The platform cannot go on.
// Xlib's own handler writes two lines and calls exit; this one ends the
// process in one line, as every failure the platform cannot get past does.
int Lost(Display *) {
    const int error = errno;
    if (error == 0 || error == EPIPE || error == ECONNRESET) fatal::Exit("the X server closed the connection");
    fatal::Exit("lost the connection to the X server: ", std::strerror(error));
}

}  // namespace

int Record(Display *, XErrorEvent *error) {
    ++g_recorded.count;
    g_recorded.last_error = error->error_code;
    g_recorded.last_request = error->request_code;
    return 0;
}

void CatchLost() { XSetIOErrorHandler(Lost); }

void Start() { XSetErrorHandler(Record); }

Recorded Errors() { return g_recorded; }

}  // namespace winshim::sdl::x11errors
