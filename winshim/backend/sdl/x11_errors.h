// X errors of the requests the platform (and SDL for it) makes on its
// windows.  A window may be gone or not yet mapped when a request about it
// reaches the server: the window manager has not mapped a dialog yet when
// its focus is asked for, or another client destroyed a window of ours.
// Xlib's default handler ends the process on any error; the handler
// installed here records the error and lets the program go on, as
// toolkits do.  A connection that breaks (the X server gone, or no memory
// to read what it sent) ends the process with status 1 and one line.
#pragma once

#include <X11/Xlib.h>

namespace winshim::sdl::x11errors {

// Ends the process with status 1 and one line when a connection to an X
// server breaks (Xlib's I/O error handler), for every connection of the
// process.  Called before SDL's video starts: opening SDL's connection can
// break too, when memory runs out.
void CatchLost();

// Installs the handler for every connection of the process.  Called once
// SDL's x11 driver has started (SDL installs a handler of its own then,
// which passes every error on to Xlib's default).
void Start();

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
