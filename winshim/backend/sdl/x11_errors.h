// X errors of the requests the platform (and SDL for it) makes on its
// windows.  A window may be gone or not yet mapped when a request about it
// reaches the server: the window manager has not mapped a dialog yet when
// its focus is asked for, or another client destroyed a window of ours.
// Xlib's default handler ends the process on any error; the handler
// installed here records the error and lets the program go on, as
// toolkits do.  When the connection itself is lost (the X server went
// away, or reading it failed), the process ends with status 1 and one
// line saying so.
#pragma once

#include <X11/Xlib.h>

namespace winshim::sdl::x11errors {

// Installs the handler for every connection of the process.  Called once
// SDL's x11 driver has started (SDL installs a handler of its own then,
// which passes every error on to Xlib's default).
void Start();

// Installs the handler of a lost connection, for every connection of the
// process; before SDL's video starts, whose own connection may be lost
// while it starts (a read that finds no memory left).
void CatchConnectionLoss();

// The errors recorded since Start.
struct Recorded {
    unsigned long count = 0;
    unsigned char last_error = 0;    // BadWindow, BadMatch, …
    unsigned char last_request = 0;  // the major opcode of the request that failed
};
Recorded Errors();

// The handler itself (for a test to call as Xlib would).
int Record(Display *display, XErrorEvent *error);

}  // namespace winshim::sdl::x11errors
