#include "host/choices.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backend/backend.h"
#include "core/clock.h"
#include "host/remembered.h"
#include "user/queue.h"
#include "user/window.h"
#include "user/window_menu.h"
#include "winmm/sources.h"

namespace winshim::host {

namespace {

// The window menu's commands (below the standard items' SC_* values).
constexpr UINT kOnTop = 0x100;
constexpr UINT kFullscreen = 0x101;
constexpr UINT kZoom = 0x110;    // + 1 to 4
constexpr UINT kListen = 0x200;  // + the choice's index as the menu was built
constexpr int kMaxScale = 4;
// The platform's default handlers run in this order among the others.
constexpr int kChoiceDefaults = 20;

ChoicesStart g_start;
bool g_on_top = false;
int g_scale = 1;  // where the back end cannot zoom, only remembered
bool g_fullscreen = false;
RECT g_windowed{};  // the main window's place before it filled the screen
HWND g_main = nullptr;
int g_main_id = 0;
// The sources as the menu last listed them, for its commands.
std::vector<std::string> g_listed;
bool g_write_failed = false;

void Say(const std::string &line) {
    std::fprintf(stderr, "%s: %s\n", g_start.program.c_str(), line.c_str());
    std::fflush(stderr);
}

// A choice the user made, into the settings file (when this run keeps one).
void Remember(const std::string &key, const std::string &value) {
    if (g_start.settings_path.empty()) return;
    std::string error;
    if (WriteSetting(g_start.settings_path, key, value, &error)) return;
    // Named once: the program goes on, and the next choices try again quietly.
    if (!g_write_failed) Say("cannot remember the choice in " + error);
    g_write_failed = true;
}

// A source remembered only when it means the same next time: not a file or
// a stream.
bool Rememberable(const std::string &value) {
    return value == "default" || value == "monitor" || value == "demo" || value.rfind("device:", 0) == 0 ||
           value.rfind("app:", 0) == 0;
}

int CurrentScale() { return backend::g_view.scale ? backend::g_view.scale() : g_scale; }

bool KeepsOnTop() { return !backend::g_view.keeps_on_top || backend::g_view.keeps_on_top(); }

user::ExtraMenuItem Item(const std::string &text, UINT id, bool checked, bool enabled = true) {
    user::ExtraMenuItem item;
    item.text = text;
    item.id = id;
    item.checked = checked;
    item.enabled = enabled;
    return item;
}

user::ExtraMenuItem Separator() {
    user::ExtraMenuItem item;
    item.separator = true;
    return item;
}

user::ExtraMenuItem ListenMenu() {
    user::ExtraMenuItem listen;
    listen.text = "&Listen to";
    g_listed.clear();
    const std::vector<winmm::ListenChoice> choices = winmm::ListenChoices();
    winmm::ListenChoice::Group group = winmm::ListenChoice::Group::Main;
    for (const winmm::ListenChoice &c : choices) {
        if (c.group != group) {
            listen.submenu.push_back(Separator());
            group = c.group;
        }
        listen.submenu.push_back(Item(c.text, kListen + static_cast<UINT>(g_listed.size()), c.checked, c.enabled));
        g_listed.push_back(c.value);
    }
    return listen;
}

std::vector<user::ExtraMenuItem> MenuItems() {
    std::vector<user::ExtraMenuItem> items;
    items.push_back(ListenMenu());
    items.push_back(Item("Always on &top", kOnTop, g_on_top, KeepsOnTop()));
    items.push_back(Item("&Full screen\tF11", kFullscreen, g_fullscreen));
    user::ExtraMenuItem zoom;
    zoom.text = "&Zoom";
    const int scale = CurrentScale();
    for (int k = 1; k <= kMaxScale; ++k) {
        zoom.submenu.push_back(Item("&" + std::to_string(k) + "x", kZoom + static_cast<UINT>(k), k == scale));
    }
    items.push_back(zoom);
    return items;
}

void SetOnTop(bool on) {
    g_on_top = on;
    if (user::FromHwnd(g_main)) user::SetTopmostInternal(g_main, on);
}

void SetFullscreen(bool on) {
    const user::Window *w = user::FromHwnd(g_main);
    const RECT before = w ? w->outer : RECT{};
    if (backend::g_view.set_fullscreen && !backend::g_view.set_fullscreen(g_main_id, on)) return;
    if (on && !g_fullscreen) g_windowed = before;
    g_fullscreen = on;
}

void Listen(size_t index) {
    if (index >= g_listed.size()) return;
    const std::string value = g_listed[index];
    // The source in use, chosen again, stays as it is: nothing to remember
    // either (the demo signal where nothing else could be had).
    if (value == winmm::InstalledValue()) return;
    std::string error;
    if (!winmm::SwitchSource(value, &error)) {
        Say("cannot listen to " + value + ": " + error);
        return;
    }
    if (Rememberable(value)) Remember("input", value);
}

void Choose(UINT id) {
    if (id == kOnTop) {
        SetOnTop(!g_on_top);
        Remember("on-top", g_on_top ? "yes" : "no");
    } else if (id == kFullscreen) {
        SetFullscreen(!g_fullscreen);
    } else if (id > kZoom && id <= kZoom + kMaxScale) {
        g_scale = static_cast<int>(id - kZoom);
        if (backend::g_view.set_scale) backend::g_view.set_scale(g_scale);
        Remember("scale", std::to_string(g_scale));
    } else if (id >= kListen) {
        Listen(id - kListen);
    }
}

// F11 in the main window toggles full screen.
bool Defaults(HWND hwnd, UINT message, WPARAM wparam, LPARAM, LRESULT *result) {
    if (message != WM_KEYDOWN || wparam != VK_F11 || !g_main || user::TopLevelOf(hwnd) != g_main) return false;
    SetFullscreen(!g_fullscreen);
    *result = 0;
    return true;
}

bool Dropped(int, const std::string &path, std::string *why) {
    struct stat st;
    const bool stream = path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    if (stream && clock::IsVirtual()) {
        *why = "'" + path + "' is a stream, which cannot follow the virtual time of a script on the headless screen";
        return false;
    }
    std::string error;
    if (!winmm::SwitchSource("file:" + path, &error)) Say("cannot play the dropped file " + error);
    return true;
}

// Another process of this program has its main window up: it holds the
// lock, which this one then does not take.  The lock is held while the
// process runs.
bool AloneOnDesktop() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    if (runtime && runtime[0] == '/') {
        path = std::string(runtime) + "/" + g_start.program + ".window.lock";
    } else {
        const size_t slash = g_start.settings_path.rfind('/');
        if (slash == std::string::npos) return true;
        path = g_start.settings_path.substr(0, slash) + "/.window.lock";
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;                             // nobody could hold it either
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open: held until the process ends
    close(fd);
    return false;
}

void MainWindowMade(HWND hwnd, bool default_place) {
    g_main = hwnd;
    user::Window *w = user::FromHwnd(hwnd);
    if (!w) return;
    g_main_id = w->id;
    if (g_on_top) user::SetTopmostInternal(hwnd, true);
    // Every process that remembers takes the lock while its window is up,
    // place or no place: the next one then knows.
    const bool alone = g_start.settings_path.empty() || AloneOnDesktop();
    if (g_start.has_place && default_place && alone) {
        // Kept in pixels of the desktop, whatever the zoom was.
        const int scale = CurrentScale();
        const int width = w->Width(), height = w->Height();
        RECT place{g_start.place_x / scale, g_start.place_y / scale, 0, 0};
        place.right = place.left + width;
        place.bottom = place.top + height;
        if (backend::g_view.onto_monitor) backend::g_view.onto_monitor(&place);
        w->outer = RECT{place.left, place.top, place.left + width, place.top + height};
    }
    if (g_start.fullscreen) SetFullscreen(true);
}

}  // namespace

void StartChoices(const ChoicesStart &start) {
    g_start = start;
    g_on_top = start.on_top;
    g_scale = start.scale;
    g_fullscreen = false;
    user::SetWindowMenuExtras(user::WindowMenuExtras{MenuItems, Choose});
    user::SetDefaultHandler(kChoiceDefaults, Defaults);
    backend::g_file_dropped = Dropped;
    user::SetMainWindowMade(MainWindowMade);
    user::SetMainWindowClosing([](const RECT &) { RememberMainWindowPlace(); });
}

void RememberMainWindowPlace() {
    static bool remembered = false;
    user::Window *w = user::FromHwnd(g_main);
    if (remembered || !w || g_start.settings_path.empty()) return;
    remembered = true;
    const int scale = CurrentScale();
    // Filling the screen, it is remembered where it was before.
    const RECT place = g_fullscreen ? g_windowed : w->outer;
    Remember("position", std::to_string(place.left * scale) + "," + std::to_string(place.top * scale));
}

}  // namespace winshim::host
