// Window objects: making and destroying them with their messages, showing,
// hiding and minimizing, enabling, activation and stacking, the update
// region that WM_PAINT answers, and a window's menu bar (GetMenu).
#include "user/window.h"

#include <algorithm>
#include <cstdio>

#include "core/changes.h"
#include "core/faults.h"
#include "core/handles.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "user/class.h"
#include "user/icon.h"
#include "user/menu.h"
#include "user/metrics.h"
#include "user/names.h"
#include "user/queue.h"

namespace winshim::user {

namespace {

// Last-error values for calls that CreateWindowInternal refuses before it has made a window.
constexpr DWORD kErrorCannotFindClass = 1407;
constexpr DWORD kErrorChildWithoutParent = 1406;
constexpr DWORD kErrorInvalidMenuHandle = 1401;

// The live windows.  The table owns them: whatever is still open when the
// process ends is freed with it.
OwningHandleTable<Window> g_windows(TAG_WINDOW);
// Ids go up by one and are not used again until ResetForTests, so of two live windows the one with
// the lower id is older. NextWindowToPaint and MainWindowHandle rely on that order.
int g_next_id = 1;
// Only windows without a parent are listed. A child stands in its parent's children instead, which
// is why Raise does nothing for one.
std::vector<HWND> g_z;  // top-level windows, top first
// Set only to a top-level window. ActiveWindow checks that the handle still names a window before
// giving it out.
HWND g_active = nullptr;
HWND g_focus = nullptr;
// Counts the windows placed by default so far. CreateWindowInternal takes it modulo kCascadeSteps,
// so the cascade starts again at its origin.
int g_cascade = 0;
// Called at most once per setting, for the first overlapped window without an owner;
// CreateWindowInternal clears it before the call.
std::function<void(HWND hwnd, bool default_place)> g_main_made;
std::function<void(const RECT &outer)> g_main_closing;

// A handle that names no window counts as not topmost.
bool IsTopmost(HWND h) {
    Window *w = FromHwnd(h);
    return w && (w->ex_style & WS_EX_TOPMOST);
}

// Puts a top-level window at the top of its band (topmost windows above
// the rest), and the windows it owns above it, keeping their order.
void Raise(HWND h) {
    auto it = std::find(g_z.begin(), g_z.end(), h);
    if (it == g_z.end()) return;
    g_z.erase(it);
    size_t at = 0;
    // A topmost window goes to index 0, any other below the last topmost one. With the stack T1,
    // T2, A, B, raising B first removes it, then stops at index 2 and gives T1, T2, B, A.
    if (!IsTopmost(h)) {
        while (at < g_z.size() && IsTopmost(g_z[at])) ++at;
    }
    g_z.insert(g_z.begin() + static_cast<ptrdiff_t>(at), h);
    std::vector<HWND> owned;
    // Collected from the bottom up, because each Raise puts its window over the one raised before.
    // If P1 lies above P2, P2 is raised first and P1 last, so P1 stays on top. The handles are
    // gathered before the first Raise because Raise changes g_z.
    for (auto o = g_z.rbegin(); o != g_z.rend(); ++o) {
        Window *w = FromHwnd(*o);
        if (w && w->owner == h) owned.push_back(*o);
    }
    for (HWND o : owned) Raise(o);
}

void SendActivate(HWND h, WORD how, HWND other) {
    // Looked up at the moment of sending: the procedure that got the message before this one may
    // have destroyed the window.
    Window *w = FromHwnd(h);
    if (!w) return;
    SendInternal(h, WM_ACTIVATE, MAKELONG(how, w->Minimized() ? 1 : 0), reinterpret_cast<LPARAM>(other));
}

// Stricter than ActivateWindow, which also takes a minimized or disabled window when asked for it
// directly. This test serves only to choose a successor.
bool CanBeActive(const Window *w) { return w && !w->IsChild() && w->Visible() && !w->Minimized() && w->Enabled(); }

// The window leaves the active place: its owner takes it if it can, else
// the topmost window that can.
void ActivateNext(HWND leaving) {
    // Only the active window has a place to give up; hiding or destroying another one changes
    // nothing here.
    if (g_active != leaving) return;
    Window *w = FromHwnd(leaving);
    HWND next = nullptr;
    if (w && w->owner && CanBeActive(FromHwnd(w->owner)) && !FromHwnd(w->owner)->destroying) next = w->owner;
    // Runs only when the owner was not chosen. g_z is top first, so the first match is the highest
    // window that can be active.
    for (size_t i = 0; !next && i < g_z.size(); ++i) {
        Window *c = FromHwnd(g_z[i]);
        if (g_z[i] != leaving && CanBeActive(c) && !c->destroying) next = g_z[i];
    }
    // g_active still names the leaving window here, so ActivateWindow finds it as the old one and
    // sends it its deactivation.
    if (next) {
        ActivateWindow(next);
        return;
    }
    // Nobody can follow. The state is cleared before the message goes out, so the window's
    // procedure already sees no active window.
    g_active = nullptr;
    if (g_focus && IsDescendant(leaving, g_focus)) g_focus = nullptr;
    SendActivate(leaving, kInactive, nullptr);
}

void Invalidate(Window *w, const RECT *rect, bool erase) {
    // The rectangle is in client coordinates and is cut to the client area; a null one means the
    // whole area.
    RECT r{0, 0, w->ClientWidth(), w->ClientHeight()};
    if (rect) {
        r.left = std::max(r.left, rect->left);
        r.top = std::max(r.top, rect->top);
        r.right = std::min(r.right, rect->right);
        r.bottom = std::min(r.bottom, rect->bottom);
    }
    // A rectangle wholly outside the client area changes neither the update region nor the erase
    // flag.
    if (r.left >= r.right || r.top >= r.bottom) return;
    RECT &u = w->update;
    if (u.left >= u.right || u.top >= u.bottom) {
        u = r;
    } else {
        // The region is one bounding rectangle, not a list. Adding 50,50,60,60 to 0,0,10,10 gives
        // 0,0,60,60, so the space between is painted as well.
        u = RECT{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                 std::max(u.bottom, r.bottom)};
    }
    // Once asked for, erasing stays asked for until BeginPaintInternal takes the region, even if
    // later calls pass false.
    w->erase = w->erase || erase;
}

// Becomes visible: WM_SHOWWINDOW, and all of it is to be painted.
void MakeVisible(HWND h, LPARAM status) {
    Window *w = FromHwnd(h);
    if (!w || w->Visible()) return;
    // The message goes out before the style bit is set, so the procedure still sees the window as
    // hidden. It may also destroy the window, hence the new lookup after it.
    SendInternal(h, WM_SHOWWINDOW, TRUE, status);
    if (!(w = FromHwnd(h))) return;
    w->style |= WS_VISIBLE;
    Invalidate(w, nullptr, true);
}

void MakeHidden(HWND h, LPARAM status) {
    Window *w = FromHwnd(h);
    if (!w || !w->Visible()) return;
    SendInternal(h, WM_SHOWWINDOW, FALSE, status);
    if (!(w = FromHwnd(h))) return;
    w->style &= ~WS_VISIBLE;
    // Children are left out because the active window is always a top-level one.
    if (!w->IsChild()) ActivateNext(h);
}

std::vector<HWND> OwnedBy(HWND owner) {
    std::vector<HWND> out;
    // Gives a copy, top first, of the directly owned windows only. Callers hide or destroy while
    // they walk it, and that may change g_z.
    for (HWND h : g_z) {
        Window *w = FromHwnd(h);
        if (w && w->owner == owner) out.push_back(h);
    }
    return out;
}

// Minimizing hides the pop-ups a window owns and leaves its DCs nothing to
// draw on; restoring shows them again.
void SetMinimized(HWND h, bool minimized) {
    Window *w = FromHwnd(h);
    // Without a change of state nothing is sent or invalidated, so asking twice is harmless.
    if (!w || w->Minimized() == minimized) return;
    if (minimized) {
        w->style |= WS_MINIMIZE;
        // AttachDCSurface reads the minimized bit, so it has to follow the change of style.
        AttachDCSurface(w);
        for (HWND o : OwnedBy(h)) {
            Window *ow = FromHwnd(o);
            if (!ow || !ow->Visible()) continue;
            MakeHidden(o, kParentClosing);
            // Marks only the pop-ups hidden here. One that the program had hidden itself is
            // skipped above and so stays hidden when the owner is restored.
            if ((ow = FromHwnd(o))) ow->hidden_with_owner = true;
        }
    } else {
        w->style &= ~WS_MINIMIZE;
        AttachDCSurface(w);
        Invalidate(w, nullptr, true);  // back at its size, it is drawn afresh
        for (HWND o : OwnedBy(h)) {
            Window *ow = FromHwnd(o);
            if (!ow || !ow->hidden_with_owner) continue;
            // Cleared before showing, so that the mark does not outlive this restore even if the
            // pop-up's procedure acts on the windows again.
            ow->hidden_with_owner = false;
            MakeVisible(o, kParentOpening);
        }
    }
}

Window *MakeWindow(const char *class_name, const char *title, DWORD style, DWORD ex_style, int x, int y, int width,
                   int height, bool has_menu) {
    // A negative size becomes 0, since the size is used for the outer edges and for the client
    // area whose pixels are allocated below.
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
    int cw = w->ClientWidth();
    int ch = w->ClientHeight();
    w->client_pixels.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0x00ffffffu);
    // The surface points into client_pixels and at the window's drawn member. The vector must not
    // be reallocated, nor the object moved, without setting this surface again and then calling
    // AttachDCSurface.
    w->client_surface = gdi::Surface{w->client_pixels.data(), cw, ch, cw, &w->drawn};
    AttachDCSurface(w);
    // From here the handle table owns the object, and it is to be removed through DeleteWindow.
    // The new window is not yet in g_z or in any parent's children; the caller links it.
    w->hwnd = reinterpret_cast<HWND>(g_windows.Add(w));
    return w;
}

// Takes the window out of the stack and its parent's children.
void Unlink(Window *w) {
    // Handles both kinds: a child is not found in g_z, and a top-level window has no parent to
    // look in. A second call finds nothing left to remove, as happens when FreeWindow is followed
    // by DeleteWindow.
    g_z.erase(std::remove(g_z.begin(), g_z.end(), w->hwnd), g_z.end());
    if (Window *p = FromHwnd(w->parent)) {
        p->children.erase(std::remove(p->children.begin(), p->children.end(), w->hwnd), p->children.end());
    }
    if (g_active == w->hwnd) g_active = nullptr;
    if (g_focus == w->hwnd) g_focus = nullptr;
}

// The last of a window, after WM_NCDESTROY: its timers, the messages still
// queued for it, its DC, menu, back-end picture and object.
void FreeWindow(HWND h) {
    Window *w = FromHwnd(h);
    if (!w) return;
    // Timers and queued messages name the window by its handle, so they are dropped before the
    // handle dies; otherwise the message loop could still give them out.
    KillWindowTimers(h);
    ForgetMessages(h);
    // The window's DC draws on a surface that lies inside the Window object, so it is closed while
    // the object still exists.
    if (w->dc_out) gdi::CloseWindowDC(w->dc);
    if (w->menu) DestroyMenuInternal(w->menu);
    // Only a window that was announced to the back end is reported as gone.
    if (w->announced) backend::CurrentBackend()->WindowDestroyed(w->id);
    Unlink(w);
    DeleteWindow(h);
}

}  // namespace

// Declared ahead because DestroyWindowInternal needs it before its definition further down.
HWND MainWindowHandleOrDestroying(HWND destroying);

void AttachDCSurface(Window *w) {
    // The copy shares the client's pixels. A size of 0 by 0 leaves a minimized window's DC no room
    // to draw, while the pixels themselves are kept for the restore.
    w->dc_surface = w->client_surface;
    if (w->Minimized()) w->dc_surface.width = w->dc_surface.height = 0;
}

// ---- window objects

HWND NewWindow(const char *class_name, const char *title, DWORD style, DWORD ex_style, int x, int y, int width,
               int height, bool has_menu) {
    Window *w = MakeWindow(class_name, title, style, ex_style, x, y, width, height, has_menu);
    // Added at the bottom first, because Raise moves only a window that is already in the list. No
    // class, procedure or creation message is involved on this path.
    g_z.push_back(w->hwnd);
    Raise(w->hwnd);
    return w->hwnd;
}

bool DeleteWindow(HWND hwnd) {
    // The handle stops resolving before the object is unlinked and deleted. No message is sent;
    // DestroyWindowInternal is the way that tells the procedure.
    Window *w = g_windows.Remove(reinterpret_cast<uintptr_t>(hwnd));
    if (!w) return false;
    Unlink(w);
    delete w;
    return true;
}

// Null when the handle names no live window. A procedure run by SendInternal may destroy the
// window, so a pointer got here has to be fetched again after a message was sent.
Window *FromHwnd(HWND hwnd) { return g_windows.Get(reinterpret_cast<uintptr_t>(hwnd)); }

// Ids are not handles, so this walks all live windows.
Window *FromId(int id) {
    Window *found = nullptr;
    g_windows.ForEach([&](Window *w) {
        if (w->id == id) found = w;
    });
    return found;
}

std::string Label(HWND hwnd) {
    if (!hwnd) return "NULL";
    Window *w = FromHwnd(hwnd);
    if (!w) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
        return buf;
    }
    // Traces show the id and not the handle's value: the window with id 3 reads hwnd(3).
    return "hwnd(" + std::to_string(w->id) + ")";
}

size_t LiveWindows() { return g_windows.Live(); }

void ResetForTests() {
    // Frees the windows without sending them anything. The ids then start at 1 again, so each test
    // sees the same numbers.
    g_windows.Clear();
    g_next_id = 1;
    g_z.clear();
    g_active = nullptr;
    g_focus = nullptr;
    g_cascade = 0;
    ResetQueueForTests();
    ResetInputForTests();
    ResetTimersForTests();
    ResetMenusForTests();
    ResetClassesForTests();
}

// ---- making and destroying

HWND CreateWindowInternal(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // The class, the parent and a given menu are checked before anything is made, so a refusal has
    // no window to undo.
    const WindowClass *wc = FindClass(class_name);
    if (!wc) {
        SetLastError(kErrorCannotFindClass);
        return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    Window *pw = FromHwnd(parent);
    if (parent && !pw) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A child needs a live parent; a top-level window may do without one.
    if (child && !pw) {
        SetLastError(kErrorChildWithoutParent);
        return nullptr;
    }
    // A top-level window belongs to the top-level window of the one given.
    HWND owner = child ? nullptr : TopLevelOf(parent);
    HMENU bar = nullptr;
    // For a top-level window the menu argument is a menu handle and wins over the class's own
    // menu. For a child the same argument is its id, which is stored below without being checked
    // as a menu.
    if (!child) {
        if (menu) {
            if (!MenuFromHandle(menu)) {
                SetLastError(kErrorInvalidMenuHandle);
                return nullptr;
            }
            bar = menu;
        } else if (wc->has_menu) {
            bar = LoadMenuInternal(wc->MenuResource());
        }
    }

    // CW_USEDEFAULT: top-level windows cascade; pop-ups and children get 0.
    int screen_w = 0, screen_h = 0;
    backend::CurrentBackend()->ScreenSize(&screen_w, &screen_h);
    bool overlapped = !child && !(style & WS_POPUP);
    // Noted now because x is overwritten next, and the g_main_made callback needs to know whether
    // the program left the place open.
    const bool default_place = x == CW_USEDEFAULT;
    // Only x decides: when it is CW_USEDEFAULT, the y that was passed is ignored.
    if (x == CW_USEDEFAULT) {
        if (overlapped) {
            x = y = metrics::kCascadeOrigin + metrics::kCascadeStep * (g_cascade++ % metrics::kCascadeSteps);
        } else {
            x = y = 0;
        }
    }
    // One default size replaces both. On a screen of 1024 by 768 an overlapped window gets 768 by
    // 576, even if the program gave one of the two.
    if (width == CW_USEDEFAULT || height == CW_USEDEFAULT) {
        width = overlapped ? screen_w * 3 / 4 : 0;
        height = overlapped ? screen_h * 3 / 4 : 0;
    }

    // The window is made hidden, and ShowWindowInternal at the end makes it visible. With the bit
    // already set, MakeVisible would return at once, and there would be no WM_SHOWWINDOW and no
    // first painting.
    DWORD initial = style & ~static_cast<DWORD>(WS_VISIBLE);
    Window *w = MakeWindow(wc->name.c_str(), title, initial, ex_style, x, y, width, height, bar != nullptr);
    HWND h = w->hwnd;
    w->wclass = wc;
    w->proc = wc->proc;
    w->instance = instance;
    w->menu = bar;
    if (child) {
        w->parent = parent;
        w->child_id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
        pw->children.push_back(h);
    } else {
        w->owner = owner;
        g_z.push_back(h);
        Raise(h);
        // Moved out and cleared before the call, so a window made from inside the callback does
        // not set it off again.
        if (g_main_made && overlapped && !owner) {
            auto made = std::move(g_main_made);
            g_main_made = nullptr;
            made(h, default_place);
        }
    }

    // The fields follow the CREATESTRUCT order, with height before width and y before x. The
    // procedure sees the position and size after the defaults were filled in, but the style as the
    // program passed it, WS_VISIBLE included.
    CreateStruct cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                    title, IS_INTRESOURCE(class_name) ? nullptr : class_name, ex_style};
    LPARAM lp = reinterpret_cast<LPARAM>(&cs);
    // A 0 refuses the window at its first message, so it gets WM_NCDESTROY but no WM_DESTROY. The
    // destroying mark makes a DestroyWindow call from that handler return at once.
    if (!SendInternal(h, WM_NCCREATE, 0, lp)) {
        if (FromHwnd(h)) {
            FromHwnd(h)->destroying = true;
            SendInternal(h, WM_NCDESTROY, 0, 0);
            FreeWindow(h);
        }
        return nullptr;
    }
    if (!FromHwnd(h)) return nullptr;
    // By now the window counts as created, so a refusal with -1 goes through the full destruction,
    // WM_DESTROY included.
    if (SendInternal(h, WM_CREATE, 0, lp) == -1) {
        DestroyWindowInternal(h);
        return nullptr;
    }
    if (!FromHwnd(h)) return nullptr;
    if (style & WS_VISIBLE) ShowWindowInternal(h, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
    // Showing sends messages too, and their handlers may have destroyed the window.
    return FromHwnd(h) ? h : nullptr;
}

bool DestroyWindowInternal(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // A call from within the window's own destruction reports success and leaves the work to the
    // outer call.
    if (w->destroying) return true;
    w->destroying = true;
    // The windows it owns go first.
    if (!w->IsChild()) {
        for (HWND o : OwnedBy(hwnd)) DestroyWindowInternal(o);
    }
    // Destroying the owned windows ran their procedures, which may have reached this window as
    // well.
    if ((w = FromHwnd(hwnd)) == nullptr) return true;
    if (!w->IsChild()) {
        // The bit is cleared directly, so no WM_SHOWWINDOW is sent for a window being destroyed.
        w->style &= ~WS_VISIBLE;
        ActivateNext(hwnd);
    }
    if (g_focus && IsDescendant(hwnd, g_focus)) g_focus = nullptr;
    // The window is already marked as destroying, and MainWindowHandle would pass it over; the
    // other lookup still counts it. The callback gets the outer rectangle while the window still
    // exists.
    if (g_main_closing && !w->IsChild() && !w->owner && hwnd == MainWindowHandleOrDestroying(hwnd)) {
        g_main_closing(w->outer);
    }
    SendInternal(hwnd, WM_DESTROY, 0, 0);
    if ((w = FromHwnd(hwnd)) == nullptr) return true;
    // A copy, because each child takes itself out of the parent's list when it is freed. Children
    // go after the parent's WM_DESTROY and before its WM_NCDESTROY.
    std::vector<HWND> children = w->children;
    for (HWND c : children) DestroyWindowInternal(c);
    SendInternal(hwnd, WM_NCDESTROY, 0, 0);
    FreeWindow(hwnd);
    return true;
}

bool ShowWindowInternal(HWND hwnd, int command) {
    Window *w = FromHwnd(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The result is whether the window was visible before the call, not whether the call worked.
    bool was_visible = w->Visible();
    bool top = !w->IsChild();
    switch (command) {
    case SW_HIDE:
        MakeHidden(hwnd, 0);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWMAXIMIZED:  // windows keep their size: as a normal show
    case SW_SHOWNOACTIVATE:
        MakeVisible(hwnd, 0);
        // This is what sets these commands apart from SW_SHOW, which leaves a minimized window
        // minimized.
        SetMinimized(hwnd, false);
        if (top && command != SW_SHOWNOACTIVATE) ActivateWindow(hwnd);
        break;
    case SW_SHOW:
    case SW_SHOWNA:
        MakeVisible(hwnd, 0);
        if (top && command == SW_SHOW) ActivateWindow(hwnd);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        // A child cannot be minimized here; the command is ignored without an error.
        if (!top) break;
        MakeVisible(hwnd, 0);
        SetMinimized(hwnd, true);
        // The three commands differ only in activation: SW_SHOWMINIMIZED activates the window
        // although it is minimized, SW_MINIMIZE hands activation on, and SW_SHOWMINNOACTIVE leaves
        // it as it is.
        if (command == SW_SHOWMINIMIZED) {
            ActivateWindow(hwnd);
        } else if (command == SW_MINIMIZE) {
            ActivateNext(hwnd);
        }
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
    return was_visible;
}

bool EnableWindowInternal(HWND hwnd, bool enable) {
    Window *w = FromHwnd(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    bool was_disabled = !w->Enabled();
    // Equal values mean a real change: enabling (true) a disabled window (true), or disabling
    // (false) an enabled one (false). Otherwise neither the style changes nor is WM_ENABLE sent.
    if (enable == was_disabled) {
        if (enable) {
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            w->style |= WS_DISABLED;
            if (g_focus && IsDescendant(hwnd, g_focus)) g_focus = nullptr;
        }
        SendInternal(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return was_disabled;
}

void InvalidateInternal(HWND hwnd, const RECT *rect, bool erase) {
    if (!hwnd) {
        // A null handle reaches the top-level windows only; their children are not invalidated by
        // it.
        for (HWND h : g_z) Invalidate(FromHwnd(h), rect, erase);
        return;
    }
    if (Window *w = FromHwnd(hwnd)) Invalidate(w, rect, erase);
}

void UpdateWindowInternal(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    // The message goes straight to the procedure, past the queue. The region is not cleared here
    // but when the procedure begins painting.
    if (w && w->Visible() && w->update.left < w->update.right && w->update.top < w->update.bottom) {
        SendInternal(hwnd, WM_PAINT, 0, 0);
    }
}

RECT ScreenRect(const Window &w) {
    // A child's outer rectangle is relative to its parent's client area, so the offsets add up
    // along the parents. With a parent at 100,50 whose client area starts at 4,30, a child at
    // 10,20 lies at 114,100 on the screen.
    if (Window *p = FromHwnd(w.parent)) {
        RECT pr = ScreenRect(*p);
        int dx = pr.left + p->client.left, dy = pr.top + p->client.top;
        return RECT{w.outer.left + dx, w.outer.top + dy, w.outer.right + dx, w.outer.bottom + dy};
    }
    return w.outer;
}

// ---- painting

RECT BeginPaintInternal(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    if (!w) return RECT{};
    RECT r = w->update;
    bool erase = w->erase;
    // The region is emptied before any message goes out, so whatever is invalidated during the
    // painting is kept for the next WM_PAINT.
    w->update = RECT{};
    w->erase = false;
    // Kept apart so that EraseBackground can limit itself to the part now being painted.
    w->painting = r;
    w->in_paint = true;
    if (erase && r.left < r.right && r.top < r.bottom) {
        // The DC the window would have: the one out, or one for this alone.
        HDC dc = w->dc_out ? w->dc : gdi::OpenWindowDC(&w->dc_surface, w->id);
        // Decided before sending, since the handler may change or destroy the window. Only a DC
        // opened here is closed here.
        bool own = !w->dc_out;
        SendInternal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        if (own) gdi::CloseWindowDC(dc);
    }
    return r;
}

void EndPaintInternal(HWND hwnd) {
    if (Window *w = FromHwnd(hwnd)) {
        w->in_paint = false;
        w->painting = RECT{};
    }
}

bool EraseBackground(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    if (!w || !w->wclass) return false;
    HBRUSH brush = w->wclass->background;
    uint32_t pixel = 0;
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    // A class may give a system colour plus one in place of a brush handle: COLOR_WINDOW is 5, so
    // it arrives as 6 and 1 is taken off again.
    if (value > 0 && value <= 31) {
        pixel = metrics::SystemColour(static_cast<int>(value) - 1);  // COLOR_* + 1
    } else if (!gdi::BrushPixel(brush, &pixel)) {
        return false;
    }
    // Outside BeginPaint and EndPaint the whole client area is filled.
    RECT r = w->in_paint ? w->painting : RECT{0, 0, w->ClientWidth(), w->ClientHeight()};
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, w->ClientWidth());
    r.bottom = std::min<LONG>(r.bottom, w->ClientHeight());
    for (int y = r.top; y < r.bottom; ++y) {
        // Writes the client pixels directly and not through a DC.
        std::fill(w->client_surface.Row(y) + r.left, w->client_surface.Row(y) + r.right, pixel);
    }
    return true;
}

HWND NextWindowToPaint(const std::function<bool(HWND)> &filter) {
    HWND found = nullptr;
    int found_id = 0;
    g_windows.ForEach([&](Window *w) {
        if (w->update.left >= w->update.right || w->update.top >= w->update.bottom) return;
        // A hidden or minimized window anywhere up the chain of parents holds the painting back.
        // The region stays, so the window is found once all of them can be seen.
        for (const Window *a = w; a; a = FromHwnd(a->parent)) {
            if (!a->Visible() || a->Minimized()) return;
        }
        if (filter && !filter(w->hwnd)) return;
        // The lowest id wins, so the oldest window is painted first whatever order the table is
        // walked in.
        if (!found || w->id < found_id) {
            found = w->hwnd;
            found_id = w->id;
        }
    });
    return found;
}

// ---- activation, stacking, focus

HWND ActiveWindow() { return FromHwnd(g_active) ? g_active : nullptr; }

void ActivateWindow(HWND hwnd, WORD how) {
    HWND top = TopLevelOf(hwnd);
    Window *w = FromHwnd(top);
    if (!w || !w->Visible() || w->destroying) return;
    // An already active window is still brought to the top, but gets no second activation message.
    Raise(top);
    if (g_active == top) return;
    HWND old = ActiveWindow();
    // The active window and the focus are both set before any message, so the handlers see the new
    // state. A focus already inside the window is kept.
    g_active = top;
    if (!g_focus || !IsDescendant(top, g_focus)) g_focus = top;
    if (old) SendActivate(old, kInactive, top);
    // The old window's handler may have activated yet another window; in that case this one is not
    // told that it is active.
    if (g_active == top) SendActivate(top, how, old);
}

void DeactivateApplication() {
    HWND old = ActiveWindow();
    if (!old) return;
    // The focus is left alone, so that the next ActivateWindow for the same window finds it where
    // it was.
    g_active = nullptr;
    SendActivate(old, kInactive, nullptr);
}

HWND EnabledPopupOf(HWND hwnd) {
    for (HWND h : g_z) {
        Window *w = FromHwnd(h);
        if (w && h != hwnd && w->Visible() && w->Enabled() && !w->destroying) {
            // Follows the owners upwards to any depth, so a pop-up of a pop-up counts too. As g_z
            // is top first, the highest such window is returned.
            for (Window *o = FromHwnd(w->owner); o; o = FromHwnd(o->owner)) {
                if (o->hwnd == hwnd) return h;
            }
        }
    }
    return nullptr;
}

void SetMainWindowMade(std::function<void(HWND hwnd, bool default_place)> made) { g_main_made = std::move(made); }
void SetMainWindowClosing(std::function<void(const RECT &outer)> closing) { g_main_closing = std::move(closing); }

void SetTopmostInternal(HWND hwnd, bool topmost) {
    Window *w = FromHwnd(hwnd);
    // Without a change the window also keeps its place in the stack.
    if (!w || w->IsChild() || ((w->ex_style & WS_EX_TOPMOST) != 0) == topmost) return;
    if (topmost) {
        w->ex_style |= WS_EX_TOPMOST;
    } else {
        w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    // Raise reads the style bit to pick the band, so the bit has to be changed first.
    Raise(hwnd);
    changes::Note();  // announced at the next wait
}

// The main window as it was before `destroying` began to be destroyed.
HWND MainWindowHandleOrDestroying(HWND destroying) {
    Window *found = nullptr;
    g_windows.ForEach([&](Window *w) {
        // The lowest id among the top-level windows without an owner is the main window. Others
        // already being destroyed are passed over.
        if (!w->IsChild() && !w->owner && (!w->destroying || w->hwnd == destroying) && (!found || w->id < found->id)) {
            found = w;
        }
    });
    return found ? found->hwnd : nullptr;
}

HWND MainWindowHandle() {
    Window *found = nullptr;
    g_windows.ForEach([&](Window *w) {
        // When the main window goes, the next oldest window without an owner takes its part.
        if (!w->IsChild() && !w->owner && !w->destroying && (!found || w->id < found->id)) found = w;
    });
    return found ? found->hwnd : nullptr;
}

HWND TopLevelOf(HWND hwnd) {
    // Null for a null or dead handle. CreateWindowInternal uses this to give a window without a
    // parent no owner.
    Window *w = FromHwnd(hwnd);
    while (w && w->parent) w = FromHwnd(w->parent);
    return w ? w->hwnd : nullptr;
}

bool IsDescendant(HWND ancestor, HWND hwnd) {
    // A window counts as its own descendant. Only parents are followed, so an owned pop-up is not
    // a descendant of its owner.
    for (Window *w = FromHwnd(hwnd); w; w = FromHwnd(w->parent)) {
        if (w->hwnd == ancestor) return true;
    }
    return false;
}

// This is the live list and not a copy, so code that sends messages while walking it should copy
// it first.
const std::vector<HWND> &TopLevelWindows() { return g_z; }

HWND KeyTarget() {
    HWND active = ActiveWindow();
    // The focus counts only inside the active window. Without one the keys go to the main window,
    // even when the application is not active.
    if (active && g_focus && FromHwnd(g_focus) && IsDescendant(active, g_focus)) return g_focus;
    return active ? active : MainWindowHandle();
}

// A dead handle clears the focus. No focus message is sent from here.
void SetFocusWindow(HWND hwnd) { g_focus = FromHwnd(hwnd) ? hwnd : nullptr; }

HWND FocusWindow() { return FromHwnd(g_focus) ? g_focus : nullptr; }

}  // namespace winshim::user

// ---- the program's calls

using namespace winshim;

namespace {

// The label of a window before a call that may destroy it, when traced.
std::string LabelBefore(HWND hwnd) { return trace::On(trace::USER) ? user::Label(hwnd) : std::string(); }

// A fault point that names no error code, leaving 0, gets the usual error of the call.
DWORD FaultError(uint32_t code, DWORD usual) { return code ? code : usual; }

}  // namespace

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    HWND hwnd = nullptr;
    uint32_t code = 0;
    std::string parent_label = LabelBefore(hWndParent);
    std::string menu_label;
    // The menu is named before the call too, since a failed creation may already have freed it
    // along with the window.
    if (trace::On(trace::USER)) {
        menu_label = (dwStyle & WS_CHILD) ? std::to_string(reinterpret_cast<uintptr_t>(hMenu)) : user::MenuLabel(hMenu);
    }
    if (WS_FAULT("CreateWindowExA", &code)) {
        SetLastError(FaultError(code, ERROR_NOT_ENOUGH_MEMORY));
    } else {
        hwnd = user::CreateWindowInternal(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight,
                                          hWndParent, hMenu, hInstance, lpParam);
    }
    // Traced after the work, so calls that the window's procedure makes during creation appear
    // before this line.
    WS_TRACE(USER, "CreateWindowExA(%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s) = %s",
             user::ExStyleName(dwExStyle).c_str(), trace::ResourceName(lpClassName).c_str(),
             trace::Quote(lpWindowName).c_str(), user::StyleName(dwStyle).c_str(), user::CoordinateName(X).c_str(),
             user::CoordinateName(Y).c_str(), user::CoordinateName(nWidth).c_str(),
             user::CoordinateName(nHeight).c_str(), parent_label.c_str(), menu_label.c_str(),
             user::InstanceLabel(hInstance), user::PointerLabel(lpParam), user::Label(hwnd).c_str());
    return hwnd;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    BOOL was_visible = FALSE;
    uint32_t code = 0;
    std::string label = LabelBefore(hWnd);
    if (WS_FAULT("ShowWindow", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else {
        was_visible = user::ShowWindowInternal(hWnd, nCmdShow) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "ShowWindow(%s, %s) = %d", label.c_str(), user::ShowCommandName(nCmdShow).c_str(), was_visible);
    return was_visible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    std::string label = LabelBefore(hWnd);
    if (WS_FAULT("UpdateWindow", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else if (user::FromHwnd(hWnd)) {
        user::UpdateWindowInternal(hWnd);
        // Success means only that the window exists; there may have been nothing to paint.
        ok = TRUE;
    } else {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    WS_TRACE(USER, "UpdateWindow(%s) = %d", label.c_str(), ok);
    return ok;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    std::string label = LabelBefore(hWnd);
    if (WS_FAULT("DestroyWindow", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else {
        ok = user::DestroyWindowInternal(hWnd) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "DestroyWindow(%s) = %d", label.c_str(), ok);
    return ok;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    BOOL ok = FALSE;
    if (!WS_FAULT("IsWindow", nullptr)) ok = user::FromHwnd(hWnd) ? TRUE : FALSE;
    WS_TRACE(USER, "IsWindow(%s) = %d", user::Label(hWnd).c_str(), ok);
    return ok;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("GetWindowRect", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else if (user::Window *w = user::FromHwnd(hWnd); w && lpRect) {
        *lpRect = user::ScreenRect(*w);
        ok = TRUE;
    } else {
        // The w of the condition above is still in scope here, so a live window means that it was
        // the rectangle pointer that was null.
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    }
    WS_TRACE(USER, "GetWindowRect(%s, %s) = %d", user::Label(hWnd).c_str(), user::PointerLabel(lpRect), ok);
    return ok;
}

HMENU WINAPI GetMenu(HWND hWnd) {
    HMENU menu = nullptr;
    if (!WS_FAULT("GetMenu", nullptr)) {
        user::Window *w = user::FromHwnd(hWnd);
        // A child's menu argument was its id, so a child has no menu to give.
        if (w && !w->IsChild()) menu = w->menu;
    }
    WS_TRACE(USER, "GetMenu(%s) = %s", user::Label(hWnd).c_str(), user::MenuLabel(menu).c_str());
    return menu;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    BOOL was_disabled = FALSE;
    uint32_t code = 0;
    std::string label = LabelBefore(hWnd);
    if (WS_FAULT("EnableWindow", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else {
        // As with ShowWindow, the result is the former state, so FALSE does not mean failure.
        was_disabled = user::EnableWindowInternal(hWnd, bEnable != FALSE) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "EnableWindow(%s, %d) = %d", label.c_str(), bEnable, was_disabled);
    return was_disabled;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    BOOL enabled = FALSE;
    if (!WS_FAULT("IsWindowEnabled", nullptr)) {
        user::Window *w = user::FromHwnd(hWnd);
        // A dead handle reads as not enabled, and no last error is set.
        enabled = w && w->Enabled() ? TRUE : FALSE;
    }
    WS_TRACE(USER, "IsWindowEnabled(%s) = %d", user::Label(hWnd).c_str(), enabled);
    return enabled;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("InvalidateRect", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else if (!hWnd || user::FromHwnd(hWnd)) {
        user::InvalidateInternal(hWnd, lpRect, bErase != FALSE);
        ok = TRUE;
    } else {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    WS_TRACE(USER, "InvalidateRect(%s, %s, %d) = %d", user::Label(hWnd).c_str(), user::PointerLabel(lpRect), bErase,
             ok);
    return ok;
}
