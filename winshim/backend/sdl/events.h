// SDL's events as the window system's input: window events, the pointer,
// keys, the signal event and the session's end.
#pragma once

#include <SDL.h>

#include "backend/backend.h"

namespace winshim::sdl {

// An SDL event as input: false for events the window system has no use
// for, or that only echo what was asked for.
bool Translate(const SDL_Event &e, backend::InputEvent *out);

// One of our windows has the keyboard focus (as of the last focus event).
bool OurWindowFocused();
// The desktop has `window` at (x, y) on the display, whatever SDL knows:
// an SDL_WINDOWEVENT_MOVED for Translate, at the end of SDL's queue.
void ReportMoved(SDL_Window *window, int x, int y);
// The pointer's last place in `window` is no longer where it was (the
// window moved or went).
void ForgetPointerIn(int window);
// A fresh start, when the video starts.
void ResetTranslation();

}  // namespace winshim::sdl
