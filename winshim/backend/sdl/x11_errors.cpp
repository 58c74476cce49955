// X errors recorded instead of ending the process.  See x11_errors.h.
#include "backend/sdl/x11_errors.h"

namespace winshim::sdl::x11errors {

namespace {

Recorded g_recorded;

}  // namespace

int Record(Display *, XErrorEvent *error) {
    ++g_recorded.count;
    g_recorded.last_error = error->error_code;
    g_recorded.last_request = error->request_code;
    return 0;
}

void Start() { XSetErrorHandler(Record); }

Recorded Errors() { return g_recorded; }

}  // namespace winshim::sdl::x11errors
