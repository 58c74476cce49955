// Device contexts: the window system's window DCs (GetDC / ReleaseDC go
// through OpenWindowDC / CloseWindowDC) and the program's memory DCs.
#include <windows.h>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/internal.h"

namespace winshim::gdi {

namespace {

// A DC as it comes new: black pen, white brush, current point (0, 0), and
// for a memory DC the default bitmap over its own black pixel.
void SetDefaults(DC *dc) {
    Select(&dc->pen, g_state.stock[BLACK_PEN]);
    Select(&dc->brush, g_state.stock[WHITE_BRUSH]);
    Select(&dc->bitmap, dc->memory ? g_state.default_bitmap : nullptr);
    dc->x = 0;
    dc->y = 0;
    dc->default_pixel = 0;
    dc->default_surface = Surface{&dc->default_pixel, 1, 1, 1};
    if (dc->memory) dc->target = &dc->default_surface;
}

DC *FindWindowDC(int window_id) {
    for (DC *dc : g_state.window_dcs) {
        if (dc->number == window_id) return dc;
    }
    return nullptr;
}

}  // namespace

DC *NewDC(bool memory, int number) {
    State &s = g_state;
    DC *dc;
    if (!s.spare_dcs.empty()) {
        dc = s.spare_dcs.back();
        s.spare_dcs.pop_back();
    } else {
        s.dc_store.push_back(std::make_unique<DC>());
        dc = s.dc_store.back().get();
    }
    dc->memory = memory;
    dc->number = number;
    dc->target = nullptr;
    dc->pen = dc->brush = dc->bitmap = nullptr;
    SetDefaults(dc);
    dc->handle = s.dcs.Add(dc);
    return dc;
}

// Lets go of what the DC had selected (the objects themselves stay) and
// puts the DC with the spares.
void FreeDC(DC *dc) {
    Select(&dc->pen, nullptr);
    Select(&dc->brush, nullptr);
    Select(&dc->bitmap, nullptr);
    dc->target = nullptr;
    g_state.dcs.Remove(dc->handle);
    dc->handle = 0;
    g_state.spare_dcs.push_back(dc);
}

HDC OpenWindowDC(Surface *target, int window_id) {
    if (!target) return nullptr;
    DC *dc = FindWindowDC(window_id);
    if (dc) {
        SetDefaults(dc);
    } else {
        dc = NewDC(false, window_id);
        g_state.window_dcs.push_back(dc);
    }
    dc->target = target;
    return reinterpret_cast<HDC>(dc->handle);
}

int CloseWindowDC(HDC hdc) {
    DC *dc = FindDC(hdc);
    if (!dc || dc->memory) return 0;
    std::vector<DC *> &out = g_state.window_dcs;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == dc) {
            out[i] = out.back();
            out.pop_back();
            break;
        }
    }
    FreeDC(dc);
    return 1;
}

void RetargetWindowDC(int window_id, Surface *target) {
    DC *dc = FindWindowDC(window_id);
    if (dc && target) dc->target = target;
}

}  // namespace winshim::gdi

using namespace winshim;

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    gdi::DC *made = nullptr;
    // A null hdc means "compatible with the screen"; any other must be live.
    if (!WS_DRAW_FAULT("CreateCompatibleDC", nullptr) && (!hdc || gdi::FindDC(hdc))) {
        made = gdi::NewDC(true, gdi::g_state.next_memory_number++);
    }
    WS_TRACE(GDI, "CreateCompatibleDC(%s) = %s", gdi::LabelDC(hdc).c_str(),
             made ? gdi::DCLabel(*made).c_str() : "NULL");
    return made ? reinterpret_cast<HDC>(made->handle) : nullptr;
}

BOOL WINAPI DeleteDC(HDC hdc) {
    std::string label;
    if (trace::On(trace::GDI)) label = gdi::LabelDC(hdc);  // before the DC goes
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("DeleteDC", nullptr)) {
        // A window's DC goes back through ReleaseDC, never here.
        gdi::DC *dc = gdi::FindDC(hdc);
        if (dc && dc->memory) {
            gdi::FreeDC(dc);
            ok = TRUE;
        }
    }
    WS_TRACE(GDI, "DeleteDC(%s) = %d", label.c_str(), ok);
    return ok;
}
