// Whether anything can have changed what the windows show.  The window
// system composes and compares every window's picture each time the
// thread waits; when nothing happened since the last time (no input, no
// message but a timer's, no platform call by the program besides the
// message loop's own), it skips that work, so that a timer ticking over
// an idle program costs next to nothing.  When the program only drew
// (GDI, a window's DC, the wave device: nothing that moves, stacks, names
// or paints a frame), only the client areas are looked at again.
//
// Only the program's UI thread notes changes and reads them.
#pragma once

#include <cstdint>

namespace winshim::changes {

inline uint64_t g_count = 0;

// Something happened that may change a window's picture.
inline void Note() { ++g_count; }
// Grows with every Note; equal readings mean nothing happened between.
inline uint64_t Count() { return g_count; }

inline uint64_t g_drawn = 0;

// The program may have drawn into a client area, and done nothing else.
inline void NoteDrawn() { ++g_drawn; }
// Grows with every NoteDrawn.
inline uint64_t Drawn() { return g_drawn; }

}  // namespace winshim::changes
