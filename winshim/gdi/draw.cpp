// The drawing calls: the current point, lines, rectangles and single
// pixels.  LineTo is the program's hottest call (about a thousand a frame),
// so its path is one table lookup, the fault count, the trace mask test
// and the rasteriser, and nothing that allocates.
#include <windows.h>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/internal.h"

using namespace winshim;

namespace {

// The trace lines of the two calls a trace makes most, out of line: the
// label's string and its clean-up would otherwise weigh on every call.
[[gnu::noinline, gnu::cold]] void TraceMoveToEx(HDC hdc, int x, int y, LPPOINT lppt, BOOL ok) {
    trace::Write("MoveToEx(%s, %d, %d, %s) = %d", gdi::LabelDC(hdc).c_str(), x, y, lppt ? "&" : "NULL", ok);
}

[[gnu::noinline, gnu::cold]] void TraceLineTo(HDC hdc, int x, int y, BOOL ok) {
    trace::Write("LineTo(%s, %d, %d) = %d", gdi::LabelDC(hdc).c_str(), x, y, ok);
}

}  // namespace

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("MoveToEx", nullptr)) {
        if (gdi::DC *dc = gdi::FindDC(hdc)) {
            if (lppt) *lppt = POINT{dc->x, dc->y};
            dc->x = x;
            dc->y = y;
            ok = TRUE;
        }
    }
    if (trace::On(trace::GDI)) [[unlikely]] {
        TraceMoveToEx(hdc, x, y, lppt, ok);
    }
    return ok;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("LineTo", nullptr)) {
        if (gdi::DC *dc = gdi::FindDC(hdc)) {
            if (!dc->pen->null) gdi::DrawLine(*dc->target, dc->x, dc->y, x, y, dc->pen->pixel);
            dc->x = x;
            dc->y = y;
            ok = TRUE;
        }
    }
    if (trace::On(trace::GDI)) [[unlikely]] {
        TraceLineTo(hdc, x, y, ok);
    }
    return ok;
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("Rectangle", nullptr)) {
        if (gdi::DC *dc = gdi::FindDC(hdc)) {
            gdi::DrawRectangle(*dc->target, left, top, right, bottom, *dc->pen, *dc->brush);
            ok = TRUE;
        }
    }
    WS_TRACE(GDI, "Rectangle(%s, %d, %d, %d, %d) = %d", gdi::LabelDC(hdc).c_str(), left, top, right, bottom, ok);
    return ok;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    COLORREF color = CLR_INVALID;
    if (!WS_DRAW_FAULT("GetPixel", nullptr)) {
        if (const gdi::DC *dc = gdi::FindDC(hdc)) {
            const gdi::Surface &s = *dc->target;
            if (x >= 0 && y >= 0 && x < s.width && y < s.height) color = gdi::ColorFromPixel(s.Row(y)[x]);
        }
    }
    WS_TRACE(GDI, "GetPixel(%s, %d, %d) = %u", gdi::LabelDC(hdc).c_str(), x, y, static_cast<unsigned>(color));
    return color;
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
    COLORREF set = CLR_INVALID;
    if (!WS_DRAW_FAULT("SetPixel", nullptr)) {
        if (const gdi::DC *dc = gdi::FindDC(hdc)) {
            const gdi::Surface &s = *dc->target;
            if (x >= 0 && y >= 0 && x < s.width && y < s.height) {
                s.Row(y)[x] = gdi::PixelFromColor(color);
                s.Drew(x, y, x + 1, y + 1);
                set = color & 0x00ffffffu;  // the colour the pixel now has
            }
        }
    }
    WS_TRACE(GDI, "SetPixel(%s, %d, %d, %u) = %u", gdi::LabelDC(hdc).c_str(), x, y, static_cast<unsigned>(color),
             static_cast<unsigned>(set));
    return set;
}
