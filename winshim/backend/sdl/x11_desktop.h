// What the X11 desktop is told of our windows, and asked about them, where
// SDL does not: properties set through SDL's own connection (hints for a
// window manager that may start later, the class and icons docks match,
// the modal state of dialogs), the window manager's presence, where a
// window really is, who has the focus, and the grabs SDL keeps to itself.
// Everything does nothing (or answers false) unless Start found SDL's x11
// driver.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

namespace winshim::sdl::x11desktop {

// Takes SDL's X connection through `window`; false when the driver is
// another.  Makes sure _MOTIF_WM_HINTS exists: SDL sets the borderless
// hint only when it does, and with no window manager running yet nobody
// has made it, so a window manager started later would frame our windows.
// Asks SDL for the X events it hands out as SDL_SYSWMEVENT (GrabEvent).
bool Start(SDL_Window *window);
void Stop();
bool Started();

// A window manager runs (one round trip or two).
bool WindowManagerRuns();
// One runs that moves windows for a client asking with _NET_WM_MOVERESIZE.
bool WindowManagerMoves();
// One runs that keeps no window above the others (no _NET_WM_STATE_ABOVE:
// i3, which floats our windows above its tiles anyway).
bool WindowManagerRefusesAbove();

// A press on the caption is to start the window manager's move: false
// when the left button is up already at the server (a touchpad's tap sends
// the press and the release together), since a move asked for then never
// ends.  True where it cannot tell.
bool LeftButtonStillDown();
// SDL asked the window manager to move `window` (_NET_WM_MOVERESIZE).  If
// the button's release still comes to us, as an SDL_SYSWMEVENT given to
// AfterMoveAsked, the window manager had not taken the pointer yet when it
// was let go, and would move the window until the next click: the move is
// cancelled (_NET_WM_MOVERESIZE_CANCEL).  The press's own SDL_SYSWMEVENT,
// which comes after MoveAsked, changes nothing.
void MoveAsked(SDL_Window *window);
void AfterMoveAsked(const SDL_Event &e);

// Before the window is first shown: the window manager chooses its place
// (SDL says the place it was made at is the user's own, which window
// managers keep to).
void LetWindowManagerPlace(SDL_Window *window);

// The outer top-left corners, on the screen, of the shown windows of
// other clients whose class (WM_CLASS) is `klass`: another instance of the
// program.  Not for every frame: a few round trips a window.
std::vector<SDL_Point> OtherInstances(const std::string &klass, const std::vector<SDL_Window *> &ours);

// WM_CLASS: the instance `name` and the `klass` docks match with the
// desktop entry.  Before the window is shown.
void SetClass(SDL_Window *window, const std::string &name, const std::string &klass);

// A window of the platform's own that is never shown (what SDL sleeps on):
// no name and a class of its own, so that a search for the program's
// windows by name or class (`xdotool search`) finds only the real ones.
void SetHelper(SDL_Window *window);

// _NET_WM_ICON with the icon at every size of the desktop's icon theme:
// `argb` (side × side, 0xAARRGGBB) enlarged by whole numbers without
// smoothing, as the theme's pictures are.
void SetIcons(SDL_Window *window, const uint32_t *argb, int side, const std::vector<int> &sizes);

// _NET_WM_STATE_MODAL added to the states SDL has set, before the window
// is shown.
void SetModal(SDL_Window *window);

// Where the window's top-left corner is on the screen, as the server has
// it now; false when it cannot tell.
bool Position(SDL_Window *window, int *x, int *y);

// Where the desktop has put those of `windows` that an X event, handed
// out as SDL_SYSWMEVENT, may have moved without SDL hearing of it: a
// window manager that reparents our window into a frame of its own moves
// the frame, and our window moves on the screen with no event of its own
// unless the window manager makes one up (XWayland's does not).  The
// frames our windows are put in are watched from then on.  Our windows'
// own ConfigureNotify is answered too, since SDL leaves out a place equal
// to the last it had.  Each answer is the window's top-left corner as the
// server has it now.
struct Place {
    SDL_Window *window;
    int x, y;
};
std::vector<Place> Moved(const SDL_Event &e, const std::vector<SDL_Window *> &windows);

// Where a button went down or up, as the X event says: SDL reports a
// press or release from its own idea of the pointer, which is stale after
// the window came back under a pointer that did not move (SDL saw it leave
// and did not see it come back): it then names no window, and the click is
// lost.  NoteButton takes each SDL_SYSWMEVENT, which SDL hands out before
// what it makes of the same X event; ButtonAt answers for the button event
// made of the last one noted (SDL_BUTTON_* and the state), false when that
// was no such press or release on one of `windows`.
void NoteButton(const SDL_Event &e);
bool ButtonAt(const SDL_MouseButtonEvent &b, const std::vector<SDL_Window *> &windows, Place *at);

// The one of `windows` that an X event, handed out as SDL_SYSWMEVENT,
// says is destroyed; nullptr for none.  The back end destroys its windows
// through SDL, which forgets them first, so one destroyed while still
// among `windows` was destroyed by another client (`xdotool windowclose`).
SDL_Window *Destroyed(const SDL_Event &e, const std::vector<SDL_Window *> &windows);

// Before SDL_DestroyWindow of a window another client destroyed: SDL's
// destroy hides a window it holds shown and waits for the unmap the server
// sends then, which is not coming; an unmap put at the head of Xlib's
// queue ends that wait at once (and is nobody's once the window is gone).
void BeforeDestroyingGone(SDL_Window *window);

// `hold`: the pointer for our window with the keyboard focus (a menu is
// open), until HoldPointer(false): every press and motion, on the bare
// desktop or on another client too, comes to that window at its place
// relative to it, as menus take the pointer.  SDL lets go of every
// pointer grab when the keyboard focus moves, so the grab is taken again
// at each SDL_SYSWMEVENT of a focus change (KeepHolding), after SDL has
// done what it does about it.  Through SDL's mouse capture, so that SDL
// reports places outside the window as they are.
void HoldPointer(bool hold);
void KeepHolding(const SDL_Event &e);

// Waits until the server has answered every request sent so far, so that
// their errors reach the handler that records them (x11_errors.h): after a
// window another client destroyed is destroyed through SDL, and before SDL
// stops, since SDL puts Xlib's own handler back then, and an error read
// after that would end the process.
void SettleErrors();

// The X input focus is on one of `windows` (or inside one of them).
bool FocusOnOneOf(const std::vector<SDL_Window *> &windows);

// An SDL_SYSWMEVENT that is the desktop taking the keyboard or the pointer
// for a while, or giving it back (a window manager's shortcut or drag
// grabbed it): the focus and crossing events SDL itself ignores.
bool GrabEvent(const SDL_Event &e);

}  // namespace winshim::sdl::x11desktop
