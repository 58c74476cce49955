// What the sdl back end shows of each window, shared between its table
// (video.cpp) and its event translation (events.cpp).  Everything here is
// the UI thread's.
#pragma once

#include <SDL.h>
#include <windows.h>

#include <vector>

#include "backend/backend.h"
#include "backend/desktop.h"

namespace winshim::sdl {

struct Shown {
    int id = 0;
    SDL_Window *window = nullptr;
    backend::WindowInfo info;  // what SDL has been asked to show
    bool kept_above = false;   // SDL keeps it above its owner
    // Shown while not active: the focus the desktop (or SDL itself, where
    // there is no window manager) gives it for appearing is not the user's
    // choice, and a pop-up menu must not take the activation.
    bool focus_unasked = false;
    bool popup = false;  // made one the desktop neither manages nor focuses
    // A pop-up drawn inside this window's picture, with no SDL window of
    // its own (window is nullptr); 0 for a window of its own.
    int host = 0;
    // Pixels past its place in window units where the desktop last put it
    // (0 up to the scale): a window manager moves windows by pixels.
    SDL_Point extra{0, 0};
    // The last picture, copied out of the window's MIT-SHM segment when
    // that had to go (the scale changed) before the window system
    // presented another.
    std::vector<uint32_t> held;
    // Filling its screen: the SDL window covers the display, the picture
    // is at `inset` pixels in it, on black.
    bool fullscreen = false;
    SDL_Point inset{0, 0};
};

extern int g_scale;
extern SDL_Point g_origin;  // where the window system's screen starts on the display
extern Uint32 g_signal_event;
// The last picture of every window, the main window, what `shot` takes.
extern backend::Desktop g_desktop;
extern SDL_Point g_script_screen;

Shown *Find(int id);
// Our window id for SDL's, 0 for none of ours.
int IdOf(Uint32 sdl_id);
// Copies the window's last picture into its surface: all of it, or only
// the part `only` (window pixels, outer coordinates).
void Repaint(Shown &s, const RECT *only = nullptr);
// Where SDL cannot keep an owned window above its owner, raising does it.
void RaiseOwnedWindows(int owner);
// The keyboard focus back to the window the window system holds active.
void FocusActive();
// A window other than the one asked for gained the focus before that one
// did, soon after asking: the server catching up.
bool StaleFocus(int id);
void ScreenSize(int *width, int *height);
// The window filling its screen is gone: the screen is as it was.
void ForgetFullscreen();
// A window asked to fill its screen before it showed does so now.
void ShowFullscreenAsked(int id);
// Whether a move the desktop reports to (x, y) is the window's place: for
// one filling its screen, only where its picture stands in it.
bool FullscreenMoveTaken(const Shown &s, int x, int y);
// Every window's SDL window.
std::vector<SDL_Window *> OurWindows();
// The connection to the Wayland compositor has failed (it went away): SDL
// tells it only by a quit event.
bool WaylandConnectionBroken();

}  // namespace winshim::sdl
