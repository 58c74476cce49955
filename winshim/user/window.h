// Window objects: what a window is to winshim, and what the rest of the
// window system (dialogs, message boxes, menus, the frame's drawing, the
// back ends' input) does with them.  Each window owns the framebuffer of its
// client area, which GDI draws into through the window's DC; the window
// system composes each top-level window's frame and client area into one
// picture and hands it to the back end.
//
// Functions named ...Internal are the program's calls without their trace
// line and fault point, for the window system's own use: the trace shows
// only what the program itself calls.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "gdi/surface.h"

namespace winshim::user {

struct WindowClass;

// The creation parameters WM_NCCREATE and WM_CREATE point to in lParam,
// laid out as the platform's CREATESTRUCTA.
struct CreateStruct {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// WM_ACTIVATE's wParam and WM_SHOWWINDOW's lParam.
constexpr WORD kInactive = 0;      // WA_INACTIVE
constexpr WORD kActive = 1;        // WA_ACTIVE
constexpr WORD kClickActive = 2;   // WA_CLICKACTIVE
constexpr LPARAM kParentClosing = 1;  // SW_PARENTCLOSING: the owner was minimized
constexpr LPARAM kParentOpening = 3;  // SW_PARENTOPENING: the owner was restored

struct Window {
    int id = 0;                // hwnd(N) in the trace, from 1 in creation order
    HWND hwnd = nullptr;
    std::string class_name;
    const WindowClass *wclass = nullptr;  // nullptr for a bare window (NewWindow)
    WNDPROC proc = nullptr;               // nullptr: DefWindowProc answers everything
    HINSTANCE instance = nullptr;
    std::string title;
    // WS_VISIBLE, WS_MINIMIZE and WS_DISABLED always say the window's state.
    DWORD style = 0;
    DWORD ex_style = 0;
    // Screen coordinates; a child window's are relative to its parent's
    // client area.
    RECT outer{};
    RECT client{};             // relative to the outer top-left corner
    bool has_menu = false;     // a menu bar takes room (metrics::ClientRect)
    HMENU menu = nullptr;      // the menu bar; freed with the window
    HWND owner = nullptr;      // top-level windows: the one it belongs to
    HWND parent = nullptr;     // WS_CHILD: the window it lies in
    int child_id = 0;          // WS_CHILD: the id given as hMenu
    std::vector<HWND> children;  // bottom first
    // The client area's pixels: client_pixels, or the part of the back end's
    // picture store that shows them (see user/compose.cpp).
    std::vector<uint32_t> client_pixels;
    gdi::Surface client_surface;
    // The bounds of what GDI drew on the client surface since the window
    // was last composed (client coordinates; empty: nothing): all of the
    // client area that can differ from the picture presented last.
    RECT drawn{};
    // What the window's DCs draw on: the client surface, or no pixel at all
    // while the window is minimized, since the platform clips an iconic
    // window's client area away (restoring it has it painted afresh).
    gdi::Surface dc_surface;
    bool dc_out = false;       // GetDC handed out the DC and it is not back
    HDC dc = nullptr;          // that DC, while it is out

    // What is left to paint, client coordinates (empty: nothing), and
    // whether its background is to be erased first; while a WM_PAINT is
    // being answered, the part being painted.
    RECT update{};
    bool erase = false;
    RECT painting{};
    bool in_paint = false;

    bool destroying = false;         // DestroyWindow has begun
    bool hidden_with_owner = false;  // hidden while its owner is minimized

    // Composition and what the back end has been told.
    std::vector<uint32_t> composed;
    std::vector<uint32_t> presented;
    bool announced = false;
    bool ever_presented = false;
    backend::WindowInfo shown;

    // What a later part of the window system keeps with a window (a
    // dialog's procedure and result); freed with the window.
    std::shared_ptr<void> extension;

    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Minimized() const { return (style & WS_MINIMIZE) != 0; }
    bool Enabled() const { return (style & WS_DISABLED) == 0; }
    bool IsChild() const { return parent != nullptr; }
    int Width() const { return outer.right - outer.left; }
    int Height() const { return outer.bottom - outer.top; }
    int ClientWidth() const { return client.right - client.left; }
    int ClientHeight() const { return client.bottom - client.top; }
};

// ---- window objects

// Makes a bare window object (no class, no messages) of outer size
// width × height at (x, y); the client framebuffer is cleared to white.
HWND NewWindow(const char *class_name, const char *title, DWORD style, DWORD ex_style, int x, int y,
               int width, int height, bool has_menu);
// Forgets a window and its framebuffer, sending nothing; false if it was no
// window.
bool DeleteWindow(HWND hwnd);
Window *FromHwnd(HWND hwnd);
Window *FromId(int id);
// Points the window's DCs at its client surface again, once that moved.
void AttachDCSurface(Window *w);
std::string Label(HWND hwnd);  // hwnd(N), NULL
size_t LiveWindows();
// Forgets everything the window system holds: windows, classes, menus, the
// queue and the timers; numbering starts again (tests).
void ResetForTests();

// ---- what the program's calls do

HWND CreateWindowInternal(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
bool DestroyWindowInternal(HWND hwnd);
// Returns whether the window was visible before.
bool ShowWindowInternal(HWND hwnd, int command);
// Returns whether the window was disabled before.
bool EnableWindowInternal(HWND hwnd, bool enable);
// `rect` in client coordinates, nullptr for all of it; hwnd nullptr for
// every top-level window.
void InvalidateInternal(HWND hwnd, const RECT *rect, bool erase);
void UpdateWindowInternal(HWND hwnd);
// The outer rectangle in screen coordinates (children included).
RECT ScreenRect(const Window &w);

// Painting, as BeginPaint and EndPaint do it: takes the update region
// (returned, client coordinates), sending WM_ERASEBKGND first when it is to
// be erased; EndPaint ends it.
RECT BeginPaintInternal(HWND hwnd);
void EndPaintInternal(HWND hwnd);
// WM_ERASEBKGND's default: the class brush over the part being painted (all
// of the client area outside WM_PAINT).  False when the class has none.
bool EraseBackground(HWND hwnd);
// The windows with something to paint: the first visible one that `filter`
// admits (nullptr: any), else nullptr.
HWND NextWindowToPaint(const std::function<bool(HWND)> &filter);

// Keeps a top-level window above every other (WS_EX_TOPMOST) or not.
void SetTopmostInternal(HWND hwnd, bool topmost);

// Told of the main window as soon as it is made (before the program's
// WM_NCCREATE sees it), once, with whether its place was left to the
// system (CW_USEDEFAULT): the platform's own choices may move it (its
// outer rectangle) and keep it on top.
void SetMainWindowMade(std::function<void(HWND hwnd, bool default_place)> made);
// Told the main window's outer rectangle as it is being destroyed.
void SetMainWindowClosing(std::function<void(const RECT &outer)> closing);

// ---- activation, stacking, focus

HWND ActiveWindow();
// Makes a visible top-level window the active one (a child activates its
// top-level window), brings it to the top with the windows it owns above
// it, and sends WM_ACTIVATE to the one that was active and to it.
void ActivateWindow(HWND hwnd, WORD how = kActive);
// Another application took the activation: no window of ours is active
// and the one that was gets WM_ACTIVATE WA_INACTIVE (its caption is drawn
// inactive).  The focus stays where it was, for when the user comes back.
void DeactivateApplication();
// For a window that is disabled because its modal window is up: that
// window (the topmost enabled, visible one it owns), which takes the
// activation a click or the desktop would give it.  nullptr for none.
HWND EnabledPopupOf(HWND hwnd);
// The first window made that belongs to no other and is still there.
HWND MainWindowHandle();
HWND TopLevelOf(HWND hwnd);
bool IsDescendant(HWND ancestor, HWND hwnd);
// Top-level windows, top of the stack first: the stack itself, so a copy
// is taken before anything that may make, destroy or raise a window.
const std::vector<HWND> &TopLevelWindows();
// Where keys go: the focus window when it lies in the active window,
// else the active window, else the main window.
HWND KeyTarget();
void SetFocusWindow(HWND hwnd);
HWND FocusWindow();

// ---- the non-client area: drawn and handled by later parts in layers

// A layer of the non-client area: the frame and caption, the menu bar.
// `paint` draws onto a window's composed picture (of its outer size) before
// the client area is copied in; layers paint in ascending order, and must
// not change the layers while they paint.  `mouse`
// is offered every mouse event of a top-level window (outer coordinates)
// before the client area, highest layer first; true claims it.
struct NonClientLayer {
    std::function<void(const Window &w, const gdi::Surface &outer)> paint;
    std::function<bool(HWND hwnd, const backend::InputEvent &event)> mouse;
};
constexpr int kFrameLayer = 0;     // frame and caption (a plain one until replaced)
constexpr int kMenuBarLayer = 10;  // the menu bar
// Replaces the layer at `order`; a layer with neither function removes it.
void SetNonClientLayer(int order, NonClientLayer layer);
// The plain frame drawn until the frame's own drawing is installed.
void PaintPlainFrame(const Window &w, const gdi::Surface &outer);
// Offers a mouse event of a top-level window to the layers; true if one
// claimed it.
bool OfferToNonClient(HWND hwnd, const backend::InputEvent &event);

// ---- composition

// Tells the back end what changed about the top-level windows and
// presents the pictures that changed.  The message loop does it each time
// the thread is about to wait.
void PresentWindows();
// Composes a window's picture (frame, client area, children) into
// w.composed; returns it as a surface of the outer size.
gdi::Surface ComposeWindow(Window &w);

}  // namespace winshim::user
