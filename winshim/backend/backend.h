// The desktop winshim's windows appear on.  The window system owns the
// windows, their messages and their pixels; a back end only shows each
// top-level window's finished picture somewhere and hands back what the user
// (or a script) does.  Exactly one back end is in use, picked at start-up;
// the window system reaches it through this table alone, never by asking
// which one it is.
//
//   headless   a virtual screen in memory (backend/headless/)
//   sdl        real windows on the desktop (backend/sdl/)
//
// Beside this table is what both use: the desktop they keep of the windows
// announced (desktop.h), the automation script (script.h) and its player
// (script_player.h) and PNG shots (png.h).
//
// Every function is called on the program's UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gdi/surface.h"

namespace winshim::backend {

constexpr int kIconSize = 32;  // window icons are this many pixels square

// A top-level window as the desktop sees it.  The window system announces a
// window once it exists, again whenever any of this changes, and tells when
// it is gone.
struct WindowInfo {
    int id = 0;          // the window's number, as hwnd(N) in the trace
    RECT outer{};        // the whole window, screen coordinates
    RECT client{};       // the client area, relative to outer's top-left corner
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool topmost = false;  // WS_EX_TOPMOST: above every other window
    bool active = false;   // at most one window is active
    bool enabled = true;   // a disabled window takes no input (its modal dialog is up)
    int owner = 0;         // the owner window's id; 0 for none
    int z = 0;             // stacking order among the top-level windows, 0 on top
    // The class icon: kIconSize × kIconSize 0xAARRGGBB pixels, rows top
    // first, alpha 0 where it is transparent; nullptr when it has none.  The
    // pixels live as long as the process.
    const uint32_t *icon = nullptr;

    bool operator==(const WindowInfo &o) const {
        auto same = [](const RECT &a, const RECT &b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        return id == o.id && same(outer, o.outer) && same(client, o.client) && title == o.title &&
               visible == o.visible && minimized == o.minimized && topmost == o.topmost && active == o.active &&
               enabled == o.enabled && owner == o.owner && z == o.z && icon == o.icon;
    }
};

enum class InputKind : uint8_t {
    MouseDown,    // a mouse button went down at (x, y)
    MouseUp,
    MouseMove,
    KeyDown,      // vk went down (modifier keys come as keys of their own too)
    KeyUp,
    Close,        // the desktop's close request (the close box, the task bar)
    Minimize,     // the desktop asks to minimize / restore the window
    Restore,
    Activate,     // the user brought the window to the front
    Moved,        // the user moved the window: (x, y) is its new outer top-left
    TimeChanged,  // the system clock was set
    Quit,         // the program must end now: WM_QUIT is posted
    Interrupt,    // SIGINT or SIGTERM (`signal`): the main window is closed as by
                  // its close box, even behind a modal dialog or an open menu
    Wake,         // no input, but messages may have been posted: look again
    // The desktop came between the keys: it took the keyboard or the
    // pointer for a while (a window manager's shortcut, its Alt+drag), or
    // moved the focus between our windows.  Nothing else happens, but an
    // Alt pressed before is no longer pressed alone.
    Intervened,
    Deactivate,   // another application took the activation: menus end
    Minimized,    // the desktop has minimized the window (see g_ask_minimize)
};

enum class MouseButton : uint8_t { Left, Right };

enum Modifier : unsigned {
    kShift = 1u << 0,
    kCtrl = 1u << 1,
    kAlt = 1u << 2,
};

struct InputEvent {
    InputKind kind = InputKind::MouseMove;
    // The window it happened in; 0 means the active window (for keys, the
    // active window is where they go anyway) or, with none active, the main
    // window.
    int window = 0;
    // Mouse: relative to the window's outer top-left corner.  Moved: the new
    // outer top-left corner on the screen.
    int x = 0;
    int y = 0;
    // Mouse: the pointer on the screen (the coordinates of WindowInfo's
    // outer).  A real desktop moves a window some time after it was asked
    // to, and (x, y) of the events between refer to where the window was;
    // these do not, so moving a window with the pointer follows them.
    int screen_x = 0;
    int screen_y = 0;
    MouseButton button = MouseButton::Left;
    // Keys: the virtual key, VK_* ('A'-'Z' and '0'-'9' for letters and
    // digits; VK_MENU, VK_CONTROL, VK_SHIFT for the modifiers themselves).
    int vk = 0;
    unsigned modifiers = 0;  // Modifier bits held as it happened
    int signal = 0;          // Interrupt: SIGINT or SIGTERM
};

// An event of `kind` for `window`, everything else as an InputEvent starts.
inline InputEvent MakeEvent(InputKind kind, int window) {
    InputEvent e;
    e.kind = kind;
    e.window = window;
    return e;
}

struct Backend {
    const char *name;  // as WINSHIM_VIDEO names it

    // ---- the desktop itself
    // Starts the desktop; false with *error (one line) when it cannot be
    // used (no display).  Shutdown forgets every window.
    bool (*Init)(std::string *error);
    void (*Shutdown)();
    // The size of the screen windows are placed on.
    void (*ScreenSize)(int *width, int *height);

    // ---- the top-level windows on it
    void (*WindowCreated)(const WindowInfo &info);
    void (*WindowChanged)(const WindowInfo &info);
    void (*WindowDestroyed)(int id);
    // ---- their pictures
    // The window's whole picture (frame, caption, menu bar, client area), of
    // its outer size, whenever it changed.  The pixels stay the window
    // system's and unchanged until the window's next Present or PresentPart,
    // a WindowChanged with another size, or WindowDestroyed: until then the
    // back end may read them in place (to repaint, to take a shot) instead
    // of keeping a copy.
    void (*Present)(int id, const gdi::Surface &pixels);
    // The same whole picture, as Present keeps it, of which only `changed`
    // (outer coordinates) differs from the one presented last.  Absent
    // (nullptr): every picture goes through Present.
    void (*PresentPart)(int id, const gdi::Surface &pixels, const RECT &changed);
    // Where the window's picture, width × height (its outer size), is to be
    // kept: memory of the back end's own, writable now, that the window
    // system composes into and then hands to Present or PresentPart (which
    // read it in place: no copy).  `*kept` says whether it still holds the
    // picture presented there last.  Absent (nullptr), or no pixels: the
    // window system keeps the picture in memory of its own.  The memory
    // stays the window's, and the window system may go on drawing into it
    // between presents, until the back end calls g_store_leaving for the
    // window (before it frees or replaces that memory).
    gdi::Surface (*PictureStore)(int id, int width, int height, bool *kept);

    // ---- what the user does
    // Waits for the next input: true with *event filled, or false once the
    // platform clock (clock::Now()) has reached deadline_us (UINT64_MAX: no
    // deadline).  Called only when the thread has nothing else to do.
    bool (*WaitInput)(InputEvent *event, uint64_t deadline_us);
};

// The back end in use; the headless one until another is chosen.
const Backend *CurrentBackend();
void UseBackend(const Backend *backend);

// Adds a back end the executable links in (the sdl one lives in a library
// of its own, so that only programs that want real windows link SDL).  It
// goes before the ones already known, ahead of the headless screen.
void RegisterBackend(const Backend *backend);
// The back ends known, by their WINSHIM_VIDEO name; nullptr for another.
const Backend *FindBackend(std::string_view name);

// Start-up: the back end WINSHIM_VIDEO names (`setting`; nullptr when it is
// unset: sdl when a display is available), initialised and in use.  False
// with *error one line when the value is no back end or the back end cannot
// start (the host then ends with status 2).
bool StartBackend(const char *setting, std::string *error);
// Shuts the one in use down; the headless one is in use again afterwards.
void StopBackend();

// The automation script's `menu POPUP/ITEM`, carried out by the menus: the
// pop-up whose text without '&' is `popup` on the menu bar of the active
// window, and its item `item`, chosen as a user would.  Called from inside
// WaitInput, so it may send and post messages but must not run a modal loop
// of its own there (post something that starts it).  False when there is no
// such item (the script then fails).  Empty until the menus install it: the
// command cannot be carried out.
extern std::function<bool(const std::string &popup, const std::string &item)> g_menu_command;

// The script's `sysmenu PATH`, carried out by the menus: the item at PATH
// ("Zoom/2x") of the active window's window menu, chosen as a user would.
// False with *why (one line) when it cannot be chosen.  Empty until the
// menus install it.
extern std::function<bool(const std::string &path, std::string *why)> g_sysmenu_command;

// A file dropped on window `id` (drag and drop, or the script's `drop`).
// The handler takes it, or refuses it and tells the user so itself (a file
// that is not a sound file); false with *why (one line) only when it could
// not even be tried (a stream on the headless screen's virtual time): a
// script then fails.  Empty until the host installs it: nothing takes
// dropped files.
extern std::function<bool(int id, const std::string &path, std::string *why)> g_file_dropped;

// How the back end shows the windows, as far as it can change that while
// they are open: set by the back end in use while it runs; an empty
// function is something it cannot do (the headless screen: none of it).
struct View {
    // Every window `scale` (1 to 4) times larger on the desktop, and the
    // scale now.
    std::function<void(int scale)> set_scale;
    std::function<int()> scale;
    // Window `id` filling its screen at the largest whole scale that fits,
    // centred on black, or back as it was; false when it cannot be done.
    std::function<bool(int id, bool on)> set_fullscreen;
    std::function<bool(int id)> fullscreen;
    // Whether the desktop keeps a window above the others when asked
    // (WindowInfo::topmost); unset: it does.
    std::function<bool()> keeps_on_top;
    // A window at `outer` (screen coordinates) that lies on no monitor is
    // moved wholly onto one; true when it was moved.
    std::function<bool(RECT *outer)> onto_monitor;
};
extern View g_view;

// The user asked to minimize window `id` (its box, its window menu).  True
// when the desktop does that itself and reports it with a Minimized input
// once it has: until then the window stays as it is, and where nothing
// iconifies windows it stays so.  Empty, or false: the window system
// minimizes it at once (the headless screen).  The back end in use sets it
// while it runs.
extern std::function<bool(int id)> g_ask_minimize;

// The picture store of window `id` (Backend::PictureStore) is about to be
// freed or replaced: the window system takes out of it, while it is still
// there, what it keeps there besides the picture presented.  Set by the
// window system once it keeps anything there (nullptr: nothing to take).
extern void (*g_store_leaving)(int id);

// Whether the point (x, y) of window `id` (outer coordinates) is where a
// drag moves the window: its caption, but not the caption's icon or boxes,
// while the window takes input and no menu is open.  A desktop that moves
// windows itself (the window manager, the compositor) asks it when a
// button goes down there.  Empty until the frame installs it: nowhere.
extern std::function<bool(int id, int x, int y)> g_caption_drag_at;

}  // namespace winshim::backend
