// The back end in use, and the ones built in.
#include "backend/backend.h"

#include "backend/headless/headless.h"

#include <vector>

namespace winshim::backend {

std::function<bool(const std::string &popup, const std::string &item)> g_menu_command;
std::function<bool(int id, int x, int y)> g_caption_drag_at;
std::function<bool(const std::string &path, std::string *why)> g_sysmenu_command;
std::function<bool(int id, const std::string &path, std::string *why)> g_file_dropped;
std::function<bool(int id)> g_ask_minimize;
void (*g_store_leaving)(int id) = nullptr;
View g_view;

namespace {

// In the order the default choice tries them: the registered ones (real
// windows) first, the headless screen last.
std::vector<const Backend *> &BuiltIn() {
    static std::vector<const Backend *> list{&headless::kBackend};
    return list;
}

const Backend *g_current = &headless::kBackend;

}  // namespace

const Backend *CurrentBackend() { return g_current; }

void RegisterBackend(const Backend *backend) { BuiltIn().insert(BuiltIn().begin(), backend); }

void UseBackend(const Backend *backend) { g_current = backend ? backend : &headless::kBackend; }

const Backend *FindBackend(std::string_view name) {
    for (const Backend *b : BuiltIn()) {
        if (name == b->name) return b;
    }
    return nullptr;
}

bool StartBackend(const char *setting, std::string *error) {
    error->clear();
    if (!setting) {
        // No choice made: real windows when there is a display to put them on.
        const Backend *sdl = FindBackend("sdl");
        std::string why;
        if (sdl && sdl->Init(&why)) {
            UseBackend(sdl);
            return true;
        }
        // The sdl backend's own line already says what to do instead.
        *error = !why.empty() ? why
                              : "no display found; set WINSHIM_VIDEO=headless to run without one, or run under a "
                                "virtual X server (xvfb-run)";
        return false;
    }
    const Backend *b = FindBackend(setting);
    if (!b) {
        *error = std::string("WINSHIM_VIDEO: '") + setting + "' is not one of sdl, headless";
        if (std::string_view(setting) == "sdl") *error = "WINSHIM_VIDEO: this build has no sdl video";
        return false;
    }
    std::string why;
    if (!b->Init(&why)) {
        *error = std::string("WINSHIM_VIDEO=") + setting + ": " + why;
        return false;
    }
    UseBackend(b);
    return true;
}

void StopBackend() {
    g_current->Shutdown();
    UseBackend(nullptr);
}

}  // namespace winshim::backend
