// Keys, modifiers and mouse positions from SDL's terms into the window
// system's.
#pragma once

#include <SDL.h>

namespace winshim::sdl {

// The virtual key for an SDL key: by its symbol, so that letters follow
// the keyboard layout.  A key of another alphabet gets the letter its
// place has on a US keyboard, and a key of the digit row its digit
// whatever it types.  0 for keys the window system has no name for.
int VirtualKey(const SDL_Keysym &key);

// backend::Modifier bits for SDL's modifier state.
unsigned ModifierBits(Uint16 mod);

// a / b rounded down (b > 0): positions left of or above a window, scaled.
inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace winshim::sdl
