#include "user/window.h"

#include <cstdio>

#include "core/handles.h"
#include "gdi/gdi.h"
#include "user/metrics.h"

namespace winshim::user {

namespace {

// The live windows.  The table owns them: whatever is still open when the
// process ends is freed with it.
struct WindowTable : HandleTable<Window> {
    WindowTable() : HandleTable<Window>(TAG_WINDOW) {}
    WindowTable(const WindowTable &) = delete;
    WindowTable &operator=(const WindowTable &) = delete;
    ~WindowTable() { Clear(); }
    void Clear() {
        std::vector<Window *> live;
        ForEach([&](Window *w) { live.push_back(w); });
        for (Window *w : live) delete w;
        static_cast<HandleTable<Window> &>(*this) = HandleTable<Window>(TAG_WINDOW);
    }
};

WindowTable g_windows;
int g_next_id = 1;

}  // namespace

HWND NewWindow(const char *class_name, const char *title, DWORD style, DWORD ex_style, int x, int y,
               int width, int height, bool has_menu) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    auto *w = new Window;
    w->id = g_next_id++;
    w->class_name = class_name ? class_name : "";
    w->title = title ? title : "";
    w->style = style;
    w->ex_style = ex_style;
    w->outer = RECT{x, y, x + width, y + height};
    w->has_menu = has_menu;
    w->client = metrics::ClientRect(style, has_menu, width, height);
    int cw = w->client.right - w->client.left;
    int ch = w->client.bottom - w->client.top;
    w->client_pixels.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0x00ffffffu);
    w->client_surface = gdi::Surface{w->client_pixels.data(), cw, ch, cw};
    return reinterpret_cast<HWND>(g_windows.Add(w));
}

bool DeleteWindow(HWND hwnd) {
    Window *w = g_windows.Remove(reinterpret_cast<uintptr_t>(hwnd));
    if (!w) return false;
    delete w;
    return true;
}

Window *FromHwnd(HWND hwnd) { return g_windows.Get(reinterpret_cast<uintptr_t>(hwnd)); }

std::string Label(HWND hwnd) {
    if (!hwnd) return "NULL";
    Window *w = FromHwnd(hwnd);
    if (!w) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
        return buf;
    }
    return "hwnd(" + std::to_string(w->id) + ")";
}

size_t LiveWindows() { return g_windows.Live(); }

void ResetForTests() {
    g_windows.Clear();
    g_next_id = 1;
}

}  // namespace winshim::user
