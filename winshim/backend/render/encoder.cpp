// The encoder module, found and loaded, and the videos it writes (encoder.h).
#include "backend/render/encoder.h"

#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The module's file name, as the build names it.
#ifndef WINSHIM_RENDER_MODULE
#define WINSHIM_RENDER_MODULE "render.so"
#endif

namespace winshim::render {

namespace {

// Finds the encoder module's file, loads it and passes an open video's calls on to it. A caller
// gets a path from EncoderModulePath, gives it to LoadEncoderModule, and only then can
// Encoder::Open succeed. The load leaves the module's function table in g_module; each Encoder
// keeps that pointer beside the module's handle and makes its calls through the two. ContainerFor
// stands apart and needs no module.
const EncoderModule *g_module = nullptr;

// Works on the text alone: "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a bare "x" gives
// ".".
std::string Parent(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string &dir, const std::string &name) { return dir == "/" ? "/" + name : dir + "/" + name; }

}  // namespace

bool ContainerFor(const std::string &path, Container *container) {
    // The last dot or slash, whichever comes later: in "a.mp4/out" that is the slash, so a
    // folder's ending is not taken for the file's.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    const std::string ext = path.substr(dot + 1);
    if (strcasecmp(ext.c_str(), "mp4") == 0) {
        *container = Container::Mp4;
    } else if (strcasecmp(ext.c_str(), "mkv") == 0) {
        *container = Container::Matroska;
    } else if (strcasecmp(ext.c_str(), "webm") == 0) {
        *container = Container::WebM;
    } else {
        return false;
    }
    return true;
}

bool EncoderModulePath(const std::string &installed_dir, std::string *path, std::string *error) {
    // The executable itself, links followed: a link to it elsewhere still
    // finds the module beside the real file.
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *error = std::string("cannot find the encoder module: /proc/self/exe: ") + std::strerror(errno);
        return false;
    }
    self[n] = '\0';
    std::string dir = Parent(self);
    const std::string beside = Join(dir, WINSHIM_RENDER_MODULE);
    if (::access(beside.c_str(), F_OK) == 0) {
        *path = beside;
        return true;
    }
    if (!installed_dir.empty() && installed_dir[0] == '/') {
        *path = Join(installed_dir, WINSHIM_RENDER_MODULE);
        // Not checked for existence here: a missing file shows up when LoadEncoderModule opens it.
        return true;
    }
    // "../lib/NAME" from /usr/bin is /usr/lib/NAME.
    std::string rest = installed_dir;
    // Each leading "../" takes one folder off dir. At "/" the loop stops, and any "../" left over
    // stays in the path, where the system resolves it to "/" again.
    while (rest.compare(0, 3, "../") == 0 && dir != "/") {
        dir = Parent(dir);
        rest.erase(0, 3);
    }
    *path = Join(rest.empty() ? dir : Join(dir, rest), WINSHIM_RENDER_MODULE);
    return true;
}

bool LoadEncoderModule(const std::string &path, std::string *error) {
    if (g_module) return true;
    const auto refused = [&](std::string why) {
        // dlerror() mostly begins with the path already.
        if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
        *error = "cannot load the encoder module " + path + ": " + why;
        return false;
    };
    // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of a
    // render.
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = ::dlerror();
        return refused(why ? why : "unknown error");
    }
    ::dlerror();
    // The dlerror call before this drops any older message, so the text read below belongs to this
    // lookup.
    const auto entry = reinterpret_cast<EncoderModuleEntry>(::dlsym(library, kEncoderModuleEntry));
    if (!entry) {
        // Copied before dlclose, which may reuse dlerror's text.
        const char *text = ::dlerror();
        const std::string why = text ? text : std::string("no ") + kEncoderModuleEntry;
        ::dlclose(library);
        return refused(why);
    }
    const EncoderModule *module = entry();
    if (!module || module->version != kEncoderModuleVersion) {
        ::dlclose(library);
        return refused("it is another build's (table version " + std::to_string(module ? module->version : 0) +
                       ", not " + std::to_string(kEncoderModuleVersion) + ")");
    }
    // Set only once every check has passed, so a failed load can be tried again. The library is
    // not closed after this, which keeps the table valid.
    g_module = module;
    return true;
}

std::unique_ptr<Encoder> Encoder::Open(int fd, const EncoderSettings &settings, std::string *error) {
    if (!g_module) {
        *error = "the encoder module is not loaded";
        return nullptr;
    }
    // Zeroed, so that an empty line means the module gave no reason.
    EncoderError why{};
    EncoderHandle *handle = g_module->Open(fd, &settings, &why);
    if (!handle) {
        *error = why.line[0] ? why.line : "cannot open the encoder";
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<Encoder>(new Encoder(g_module, handle));
}

Encoder::~Encoder() { module_->Close(handle_); }
bool Encoder::AddPicture(const uint32_t *pixels, int stride, bool changed) {
    return module_->AddPicture(handle_, pixels, stride, changed);
}
bool Encoder::AddSound(const float *frames, size_t count) { return module_->AddSound(handle_, frames, count); }
bool Encoder::Finish() { return module_->Finish(handle_); }
// The module returns a pointer to its own text; the std::string made here is a copy that outlives
// the handle.
std::string Encoder::Error() const { return module_->Error(handle_); }
EncoderTimes Encoder::Times() const { return module_->Times(handle_); }

}  // namespace winshim::render
