// The window frame's classic metrics, in one place: every size the window
// system computes (client areas, the caption, the menu bar, the backends'
// drawing of the frame) comes from these.
#pragma once

#include <windows.h>

namespace winshim::user::metrics {

constexpr int kFixedFrame = 3;  // a fixed (dialog) frame, border included
constexpr int kBorder = 1;      // a thin border (WS_BORDER alone)
constexpr int kCaption = 19;    // caption bar 18 + its bottom line
constexpr int kMenuBar = 19;    // menu bar 18 + its bottom line

// The client rectangle (relative to the window's outer top-left corner) of
// a window of outer size width × height with these styles.
RECT ClientRect(DWORD style, bool has_menu, int width, int height);

}  // namespace winshim::user::metrics
