// Window objects: what a window is to winshim.  Each owns the framebuffer
// of its client area, which GDI draws into through the window's DC.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "gdi/surface.h"

namespace winshim::user {

struct Window {
    int id = 0;                // hwnd(N) in the trace
    std::string class_name;
    std::string title;
    DWORD style = 0;
    DWORD ex_style = 0;
    RECT outer{};              // screen coordinates
    RECT client{};             // relative to the outer top-left corner
    bool has_menu = false;
    HWND owner = nullptr;
    std::vector<uint32_t> client_pixels;
    gdi::Surface client_surface;
    bool dc_out = false;       // GetDC handed out the DC and it is not back
};

// Makes a window object of outer size width × height at (x, y); the client
// framebuffer is cleared to white.  Used by CreateWindowExA.
HWND NewWindow(const char *class_name, const char *title, DWORD style, DWORD ex_style, int x, int y,
               int width, int height, bool has_menu);
// Forgets a window and its framebuffer; false if it was no window.
bool DeleteWindow(HWND hwnd);
Window *FromHwnd(HWND hwnd);
std::string Label(HWND hwnd);  // hwnd(N), NULL
size_t LiveWindows();
void ResetForTests();

}  // namespace winshim::user
