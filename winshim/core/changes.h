// Whether anything can have changed what the windows show.  The window
// system composes and compares every window's picture each time the
// thread waits; when nothing happened since the last time (no input, no
// message but a timer's, no platform call by the program besides the
// message loop's own), it skips that work, so that a timer ticking over
// an idle program costs next to nothing.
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

}  // namespace winshim::changes
