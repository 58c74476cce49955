// How the window system's calls write their arguments in the trace.
#pragma once

#include <windows.h>

#include <string>

namespace winshim::user {

std::string StyleName(DWORD style);      // WS_CAPTION|WS_SYSMENU|WS_MINIMIZEBOX, WS_OVERLAPPED for 0
std::string ExStyleName(DWORD ex_style);  // WS_EX_TOPMOST, 0
std::string ShowCommandName(int command);  // SW_SHOWNORMAL, else the number
std::string CoordinateName(int value);    // CW_USEDEFAULT, else the number
std::string MetricName(int index);        // SM_CXSCREEN, else the number
std::string PeekFlagsName(UINT flags);    // PM_REMOVE, PM_NOREMOVE
std::string CheckFlagsName(UINT flags);   // MF_CHECKED, MF_BYPOSITION|MF_UNCHECKED
const char *InstanceLabel(HINSTANCE instance);  // hinstance(1), NULL
// A message's wParam and lParam as the trace writes them: numbers, except
// that a parameter holding a handle or a pointer (WM_ERASEBKGND's DC,
// WM_CREATE's creation data, WM_ACTIVATE's other window …) is its label or
// `&` when it is not 0, so that the line is the same from run to run.
std::string WParamLabel(UINT message, WPARAM wparam);
std::string LParamLabel(UINT message, LPARAM lparam);
const char *PointerLabel(const void *p);        // &, NULL

}  // namespace winshim::user
