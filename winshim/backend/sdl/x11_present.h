// Presenting on X11 without a round trip a frame.  SDL's framebuffer update
// ends every present with XSync, whose reply is a second wake of the thread
// each frame.  Here the window's pixels go through MIT-SHM instead, put into
// the window SDL owns (by its id) over a second connection of our own
// (libxcb's), one buffered request a put, sent at once, and nothing to read
// back: the thread neither sleeps on that connection nor waits on it.  The
// errors of requests on a window another client destroyed come back on it
// as events; they are counted and let go, and never end the process.
// Each window has one segment.  The window system keeps its picture in it
// and draws the client area straight into it (Store), and no put waits for
// the server to have read the last: the server reads in the order of our
// requests, so a frame drawn while it still read the one before shows
// mixed only until its own put, which covers all it drew.  (Frames come far
// apart, and the server has long read the last when the next is drawn.)
// Only freeing or making a segment again waits for the server.  A window
// filling its screen is put the same way, its picture centred on black.
// Elsewhere (another driver, no MIT-SHM, another visual) the back end keeps
// to SDL's window surface.
#pragma once

#include <windows.h>

#include <cstdint>

#include "gdi/surface.h"

struct SDL_Window;

namespace winshim::sdl::x11present {

// Opens the second connection when SDL's video driver is x11 and the server
// has MIT-SHM; false (and Put always false) otherwise.
bool Start();
void Stop();
bool Started();

// How many puts were sent, and how many errors the server has sent back on
// this connection, since the process started.
uint64_t Puts();
uint64_t Errors();

// Puts the part `part` (window pixels; clamped to the picture) of the
// window's whole picture, `scale` times larger, into `window`, the picture's
// corner at `at` (screen pixels) in it.  Away from the corner (a window
// filling its screen) the rest of the window is black.  False when this
// window cannot be presented here: the caller then uses SDL's surface.  A
// picture that is the window's segment (Store) is put without a copy.
bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, POINT at = {0, 0});
// The same for a picture of which at most `part` differs from the one put
// last: of it only the tiles that differ are put (scaled_parts.h), and
// nothing when none does.
bool PutChanged(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, POINT at = {0, 0});

// The window's segment as a picture of width × height pixels at scale 1,
// for the window system to keep its picture in and compose into: then Put has nothing to copy.  `*kept`
// says whether it holds the picture put last (it does once a Put took the
// segment itself, until a Put copies another picture in or the segment is
// made again).  No pixels when the window cannot be presented here.  The
// segment is lent to window `id` of the window system, which is told
// (backend::g_store_leaving) before it is freed or made again.
gdi::Surface Store(SDL_Window *window, int id, int width, int height, bool *kept);

// Before SDL destroys the window: waits for the puts into it, frees its
// segments.  Returns where the segment's pixels were (nullptr: none), so
// that a picture kept there is known to be gone.
const void *Forget(SDL_Window *window);

}  // namespace winshim::sdl::x11present
