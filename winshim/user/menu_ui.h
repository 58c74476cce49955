// The menus and the frame on the screen: the menu bar drawn under the
// caption, its pop-ups tracked by mouse and keyboard, the classic frame
// with its caption buttons, and the script's `menu POPUP/ITEM`.  None of it
// is there until installed: the process entry installs both parts, tests
// install what they look at.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "gdi/surface.h"
#include "user/window.h"

namespace winshim::user {

// ---- installation

// The menu bar's layer, SC_MOUSEMENU / SC_KEYMENU and g_menu_command.
void InstallMenus();
void RemoveMenus();

// --mode: the menu bar's `popup`/`item` is chosen, as the script's `menu`
// command chooses it, once the main window is shown (the queue asks
// ChooseWhenShown before each wait).  Once only.
void ChooseOnceShown(const std::string &popup, const std::string &item);
void ChooseWhenShown();
// The frame's layer (drawing and caption buttons, dragging the caption).
void InstallFrame();
void RemoveFrame();

// ---- little drawing helpers the three share (frame.cpp)

namespace draw {
void Fill(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t pixel);
// A raised box edge two pixels deep: light above and left, dark below and right.
void RaisedEdge(const gdi::Surface &s, int left, int top, int right, int bottom);
void SunkenEdge(const gdi::Surface &s, int left, int top, int right, int bottom);
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kFace = 0xc0c0c0;
constexpr uint32_t kShadow = 0x808080;
constexpr uint32_t kHighlight = 0x000080;  // selected menu item
}  // namespace draw

// ---- the menu bar (menu_bar.cpp); rectangles relative to the window's
// outer top-left corner

constexpr int kBarTitlePadding = 6;  // on either side of a title's text
constexpr int kBarTextTop = 2;       // the text's top below the bar's top

// Whether the window shows a menu bar at all.
bool ShowsMenuBar(const Window &w);
RECT MenuBarRect(const Window &w);  // without its bottom line
std::vector<RECT> MenuBarTitleRects(const Window &w);
// The title at (x, y), -1 for none.
int MenuBarTitleAt(const Window &w, int x, int y);
void PaintMenuBar(const Window &w, const gdi::Surface &outer);
// Text without the access-key marks: "&Mode" is "Mode", "&&" one '&'.
std::string PlainMenuText(const std::string &text);

// ---- tracking (menu_track.cpp)

// The bar title shown selected in `hwnd`'s menu bar, -1 for none.
int SelectedBarTitle(HWND hwnd);
// A menu (the bar's or a window menu) is open.
bool MenuTracking();
// The application lost the activation to another one: an open menu ends
// without a choice, as the platform ends it when another application is
// activated.
void CancelMenus();

}  // namespace winshim::user
