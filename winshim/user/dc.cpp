// GetDC and ReleaseDC: the window system hands out the one DC of a
// window's client area; GDI draws with it into the client framebuffer.
#include <windows.h>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "user/window.h"

using namespace winshim;

// Lends out a window's client DC, takes it back and reports the client size. GetDC records the
// opened handle on the Window and sets dc_out; ReleaseDC tries to close a DC only while dc_out is
// set, and clears both fields only when CloseWindowDC reports success, so a failed release leaves
// the DC marked as out.
HDC WINAPI GetDC(HWND hWnd) {
    HDC hdc = nullptr;
    if (!WS_DRAW_FAULT("GetDC", nullptr)) {
        if (user::Window *w = user::FromHwnd(hWnd)) {
            hdc = gdi::OpenWindowDC(&w->dc_surface, w->id);
            w->dc_out = hdc != nullptr;
            w->dc = hdc;
        }
    }
    WS_TRACE(USER, "GetDC(%s) = %s", user::Label(hWnd).c_str(), gdi::LabelDC(hdc).c_str());
    return hdc;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    int result = 0;
    std::string dc_label;
    if (trace::On(trace::USER)) dc_label = gdi::LabelDC(hDC);  // before the DC goes back
    if (!WS_DRAW_FAULT("ReleaseDC", nullptr)) {
        user::Window *w = user::FromHwnd(hWnd);
        if (w && w->dc_out) {
            result = gdi::CloseWindowDC(hDC);
            if (result) {
                w->dc_out = false;
                w->dc = nullptr;
            }
        }
    }
    WS_TRACE(USER, "ReleaseDC(%s, %s) = %d", user::Label(hWnd).c_str(), dc_label.c_str(), result);
    return result;
}

// The stored client rectangle is shifted to start at 0,0: (4,23)-(324,263) comes back as
// (0,0,320,240). A null lpRect or an unknown window gives FALSE.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    BOOL ok = FALSE;
    if (!WS_FAULT("GetClientRect", nullptr) && lpRect) {
        if (user::Window *w = user::FromHwnd(hWnd)) {
            *lpRect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
            ok = TRUE;
        }
    }
    WS_TRACE(USER, "GetClientRect(%s, &) = %d", user::Label(hWnd).c_str(), ok);
    return ok;
}
