// DefWindowProcA: what a window does with the messages its procedure
// leaves to the platform.
//
//   WM_NCCREATE       TRUE: the window may be made
//   WM_CLOSE          DestroyWindow
//   WM_SYSCOMMAND     SC_CLOSE sends WM_CLOSE; SC_MINIMIZE minimizes, or
//                     asks the desktop to where it does so itself (the
//                     window is minimized once it says it has); SC_RESTORE
//                     restores; SC_KEYMENU and SC_MOUSEMENU are the menus'
//                     (a default handler)
//   WM_PAINT          paints nothing, but takes the update region, erasing
//                     it first if it is to be erased
//   WM_ERASEBKGND     the class brush over what is being painted; 1 if
//                     there was a brush
//   WM_SYSKEYDOWN     Alt+F4 is SC_CLOSE
//   WM_SYSKEYUP       F10, or Alt pressed and let go alone: SC_KEYMENU
//   WM_SYSCHAR        Alt+character: SC_KEYMENU with the character
//   anything else     0
#include <windows.h>

#include <map>
#include <vector>

#include "backend/backend.h"
#include "core/faults.h"
#include "core/trace.h"
#include "user/names.h"
#include "user/queue.h"
#include "user/window.h"

namespace winshim::user {

namespace {

std::map<int, DefaultHandler> &Handlers() {
    static std::map<int, DefaultHandler> handlers;
    return handlers;
}

// System commands go to the top-level window, whatever child had the key.
HWND Frame(HWND hwnd) { return TopLevelOf(hwnd); }

}  // namespace

void SetDefaultHandler(int order, DefaultHandler handler) {
    if (handler) {
        Handlers()[order] = std::move(handler);
    } else {
        Handlers().erase(order);
    }
}

LRESULT DefWindowProcInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!FromHwnd(hwnd)) return 0;
    if (!Handlers().empty()) {
        std::vector<DefaultHandler> handlers;
        for (const auto &[order, h] : Handlers()) handlers.push_back(h);
        for (const DefaultHandler &h : handlers) {
            LRESULT result = 0;
            if (h(hwnd, message, wparam, lparam, &result)) return result;
        }
    }
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindowInternal(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        switch (wparam & 0xFFF0) {
        case SC_CLOSE:
            SendInternal(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE: {
            Window *w = FromHwnd(Frame(hwnd));
            if (w && !w->Minimized() && backend::g_ask_minimize && backend::g_ask_minimize(w->id)) break;
            ShowWindowInternal(hwnd, SW_MINIMIZE);
            break;
        }
        case SC_RESTORE:
            ShowWindowInternal(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_PAINT:
        BeginPaintInternal(hwnd);
        EndPaintInternal(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return EraseBackground(hwnd) ? 1 : 0;
    case WM_SYSKEYDOWN:
        if (wparam == VK_F4 && (lparam & (1 << 29))) SendInternal(Frame(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSKEYUP:
        if (wparam == VK_F10 || wparam == VK_MENU) SendInternal(Frame(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSCHAR:
        SendInternal(Frame(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wparam));
        return 0;
    default:
        return 0;
    }
}

}  // namespace winshim::user

using namespace winshim;

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    std::string label = trace::On(trace::USER) ? user::Label(hWnd) : std::string();
    if (!WS_FAULT("DefWindowProcA", nullptr)) result = user::DefWindowProcInternal(hWnd, Msg, wParam, lParam);
    WS_TRACE(USER, "DefWindowProcA(%s, %u, %s, %s) = %lld", label.c_str(), Msg, user::WParamLabel(Msg, wParam).c_str(),
             user::LParamLabel(Msg, lParam).c_str(), static_cast<long long>(result));
    return result;
}
