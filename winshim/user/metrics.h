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

// The work area of the monitor that shows the most of `around` (screen
// coordinates), as the back end tells it.
RECT WorkAreaAround(const RECT &around);

// `r` moved as little as it takes to lie wholly inside `area`; where it is
// wider or taller than the area, its left or top edge is the area's.
RECT KeptInside(const RECT &r, const RECT &area);

// Where CW_USEDEFAULT puts top-level windows: each one further down and to
// the right of the one before, from here.
constexpr int kCascadeOrigin = 40;
constexpr int kCascadeStep = 24;
constexpr int kCascadeSteps = 8;

// The classic system colours as framebuffer pixels, by COLOR_* index (a
// class brush may be given as index + 1): 0 scroll bar, 1 desktop, 2 and 3
// active and inactive caption, 4 menu, 5 window, 6 window frame, 7 menu
// text, 8 window text, 9 caption text, 12 application workspace, 13
// highlight, 14 highlighted text, 15 button face, 16 button shadow, 17 gray
// text, 18 button text, 19 inactive caption text, 20 button highlight.
// Black for an index it does not know.
uint32_t SystemColour(int index);
constexpr int kColourDesktop = 1;
constexpr int kColourActiveCaption = 2;
constexpr int kColourInactiveCaption = 3;
constexpr int kColourMenu = 4;
constexpr int kColourWindow = 5;
constexpr int kColourWindowFrame = 6;
constexpr int kColourCaptionText = 9;
constexpr int kColourButtonFace = 15;
constexpr int kColourButtonShadow = 16;
constexpr int kColourInactiveCaptionText = 19;

}  // namespace winshim::user::metrics
