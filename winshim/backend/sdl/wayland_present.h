// Presenting on native Wayland without OpenGL.  SDL's Wayland video has
// no window surface of its own: it draws one through an OpenGL ES texture,
// and makes an EGL surface for every window it creates (Mesa's driver,
// about 100 MB, and a GPU or llvmpipe copy a frame) unless the window is
// made for Vulkan.  Here every window is made for Vulkan, with a stand-in
// loader of our own (wayland_bare_loader.c, carried in the program and
// opened from memory) that only answers SDL's question of what a loader
// offers, so that SDL's wl_surface is bare.  The pictures go into a
// subsurface covering it (SDL's own surface holds a black buffer under it,
// never written: SDL asks for a frame callback on its surface and damages
// all of it when the callback comes, which would travel with every picture
// presented there, a wake each), through wl_shm buffers, on an event queue
// of our own on SDL's connection.  The pointer goes through the subsurface
// to SDL's surface (an empty input region).  Without subsurfaces the
// pictures go into SDL's surface itself.
//
// - a window has up to three buffers at its size, made as they are needed
//   (one more whenever the compositor still holds all of them: shm
//   compositors hand a buffer back once they have read it, so two are
//   usually enough), each knowing the part of the picture that changed
//   since it was last written, which is all that is copied into it;
// - the picture is put at the window's scale times the output's
//   (wl_surface.set_buffer_scale, the scale SDL gives the window when it
//   allows high DPI), pixel for pixel;
// - only the part that changed is damaged (wl_surface.damage_buffer);
// - no frame callback: the program paces its own frames (the blocks of
//   sound); a picture that finds every buffer still the compositor's
//   shows with the next present, its damage carried along.
//
// A window filling its screen has the picture at its inset, on black.
// Elsewhere (another driver, a compositor without wl_shm, the stand-in
// not loaded) nothing here is used and the back end keeps to
// SDL's window surface.
#pragma once

#include <SDL.h>
#include <windows.h>

#include "gdi/surface.h"

struct wl_display;
struct wl_surface;

namespace winshim::sdl::wlpresent {

// Before the first window is made, when SDL's video driver is wayland:
// gives SDL the stand-in loader.  The flags every window is then made with
// (SDL_WINDOW_VULKAN), or 0 where the windows are SDL's as usual.
Uint32 Prepare();
// After the first window (`any`) is made: binds wl_shm on SDL's
// connection.  False (and Put always false) where it cannot.
bool Start(SDL_Window *any);
void Stop();
// The flags every window is made with (Prepare's, while started).
Uint32 WindowFlags();

// Puts the part `part` (window pixels, clamped to the picture) of the
// window's whole picture, `scale` times larger (and the output's scale on
// top), into `window`, a window made with WindowFlags().  With `inset`
// (the window fills its screen) the buffer is the window's whole size and
// the picture stands at `inset` (SDL's window coordinates), on black.
// False when this window cannot be presented here.
bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, const SDL_Point *inset);

// Before SDL destroys the window (or a surface given to PutOn goes): its
// buffers go.
void Forget(const void *key);

// What Start and Put do below SDL, on any connection and surface (the
// tests' compositor): binds wl_shm, wl_compositor and wl_subcompositor on
// `display`; puts the picture into `surface` (`key` names its buffers)
// for a window of `points_w` x `points_h` (its size, which the buffers
// have only with `inset`) on an output at scale `density`.
bool StartOn(wl_display *display);
bool PutOn(const void *key, wl_surface *surface, const gdi::Surface &picture, int scale, int density, const RECT &part,
           const SDL_Point *inset, int points_w, int points_h);

}  // namespace winshim::sdl::wlpresent
