// The render back end (render.h).
#include "backend/render/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "backend/desktop.h"
#include "backend/render/encoder.h"
#include "backend/render/progress.h"
#include "backend/signals.h"
#include "core/bench_hooks.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "core/program_name.h"

namespace winshim::render {

namespace {

constexpr int kScreenWidth = 1024;  // the virtual screen the windows are placed on
constexpr int kScreenHeight = 768;
constexpr uint64_t kBlockBytes = 512;  // a block, whatever the format

struct State {
    Options options;
    Container container = Container::Matroska;
    winmm::RenderSource *source = nullptr;
    std::string temp;  // the file being written, beside OUT
    int fd = -1;
    std::unique_ptr<Encoder> encoder;
    int width = 0, height = 0;  // the client area the encoder was opened for
    // Sound decoded before the encoder could open (it waits for the first
    // picture, which gives the size): a few chunks at most.
    std::vector<float> early_sound;

    backend::Desktop desktop;
    int64_t frame = 0;     // the next frame to take
    bool reached = false;  // the clock is at its moment
    bool changed = true;   // the main window's client area changed since the last frame
    bool done = false;     // OUT is written whole
    bool stopped = false;  // done, or failed: the windows are closed
    std::string error;     // why it failed
    std::set<int> asked_to_close;
    Progress progress;
    uint64_t cpu_start = 0;
};

State g;

uint64_t CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

std::string Directory(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RemoveTemp() {
    interrupt::RemoveAtExit(nullptr);
    if (g.fd >= 0) ::close(g.fd);
    g.fd = -1;
    if (!g.temp.empty()) ::unlink(g.temp.c_str());
    g.temp.clear();
}

bool Failed(const std::string &why) {
    if (g.error.empty()) g.error = why;
    g.stopped = true;
    g.encoder.reset();
    RemoveTemp();
    return false;
}

// When frame n is due: origin + n / fps + one block, in microseconds,
// rounded up, from n alone.
uint64_t FrameTime(int64_t n) {
    uint64_t origin = 0;
    WAVEFORMATEX format{};
    uint64_t rate = 11025;  // bytes a second, until the device is open
    if (g.source->Started(&origin, &format) && format.nAvgBytesPerSec) rate = format.nAvgBytesPerSec;
    const unsigned __int128 fps = static_cast<unsigned>(g.options.fps);
    const unsigned __int128 num = static_cast<unsigned __int128>(n) * 1000000u * rate + kBlockBytes * 1000000u * fps;
    const unsigned __int128 den = fps * rate;
    return origin + static_cast<uint64_t>((num + den - 1) / den);
}

void Tap(const float *frames, size_t count) {
    if (g.stopped) return;
    if (g.encoder) {
        if (!g.encoder->AddSound(frames, count)) Failed(g.encoder->Error());
        return;
    }
    g.early_sound.insert(g.early_sound.end(), frames, frames + count * g.source->FileChannels());
}

bool OpenEncoder(const backend::Desktop::Window &main) {
    EncoderSettings s;
    s.container = g.container;
    s.lossless = g.options.lossless;
    s.width = main.info.client.right - main.info.client.left;
    s.height = main.info.client.bottom - main.info.client.top;
    g.width = s.width;
    g.height = s.height;
    s.scale = g.options.scale;
    s.fps = g.options.fps;
    s.audio_rate = g.source->FileRate();
    s.channels = g.source->FileChannels();
    s.wide = g.source->Wide();
    std::string why;
    g.encoder = Encoder::Open(g.fd, s, &why);
    if (!g.encoder) return Failed(why);
    if (!g.early_sound.empty()) {
        const bool ok = g.encoder->AddSound(g.early_sound.data(), g.early_sound.size() / s.channels);
        std::vector<float>().swap(g.early_sound);
        if (!ok) return Failed(g.encoder->Error());
    }
    return true;
}

// The file is whole: the rest of the sound goes in, the encoders are
// drained, and the file takes OUT's place.
bool Complete() {
    g.source->ReadToEnd();
    if (g.stopped) return false;  // the tap failed
    if (!g.encoder && !Failed("the program showed no window to render")) return false;
    if (!g.encoder->Finish()) return Failed(g.encoder->Error());
    const EncoderTimes times = g.encoder->Times();
    g.encoder.reset();
    // On the disk before it takes OUT's place, so that a crash leaves the
    // earlier OUT, not a file cut short under its name.
    const int synced = ::fsync(g.fd) == 0 ? 0 : errno;
    const int closed = ::close(g.fd) == 0 ? 0 : errno;
    g.fd = -1;
    if (synced || closed) return Failed(std::string("write error: ") + std::strerror(synced ? synced : closed));
    if (::rename(g.temp.c_str(), g.options.out.c_str()) != 0) {
        return Failed("cannot write " + g.options.out + ": " + std::strerror(errno));
    }
    interrupt::RemoveAtExit(nullptr);
    g.temp.clear();
    g.done = true;
    g.stopped = true;
    g.progress.Done();
    char line[200];
    std::snprintf(line, sizeof line, "render-cpu total %llu convert %llu video %llu audio %llu mux %llu frames %lld",
                  static_cast<unsigned long long>(CpuNs() - g.cpu_start),
                  static_cast<unsigned long long>(times.convert), static_cast<unsigned long long>(times.video),
                  static_cast<unsigned long long>(times.audio), static_cast<unsigned long long>(times.mux),
                  static_cast<long long>(g.frame));
    bench::Line(line);
    return true;
}

// Frame g.frame, the clock being at its moment: taken, or the file is
// done.  False once the render stopped.
bool TakeFrame() {
    const uint32_t rate = g.source->FileRate();
    // Frame n is in the video while n / fps < length, that is, while the
    // file holds more than floor(n × rate / fps) frames.
    const int64_t last_before = static_cast<int64_t>(static_cast<unsigned __int128>(g.frame) * rate /
                                                     static_cast<unsigned>(g.options.fps));
    if (!g.source->HoldsMoreThan(last_before)) return Complete();
    if (g.stopped) return false;
    const backend::Desktop::Window *main = g.desktop.Main();
    if (!main || !main->HasPicture()) return Failed("the program showed no window to render");
    const RECT &c = main->info.client;
    if (c.right <= c.left || c.bottom <= c.top || c.left < 0 || c.top < 0 || c.right > main->picture.width ||
        c.bottom > main->picture.height) {
        return Failed("the program's window has no client area to render");
    }
    if (!g.encoder && !OpenEncoder(*main)) return false;
    if (c.right - c.left != g.width || c.bottom - c.top != g.height) {
        return Failed("the program's window changed its size while rendering");
    }
    const uint32_t *pixels = main->picture.Row(c.top) + c.left;
    if (!g.encoder->AddPicture(pixels, main->picture.stride, g.changed)) return Failed(g.encoder->Error());
    g.changed = false;
    ++g.frame;
    g.progress.Show(static_cast<double>(g.source->FramesRead()) / rate, clock::Now() / 1e6);
    return true;
}

// After the last frame, or a failure: the windows still open are closed,
// topmost first, each asked once; then the program is told to quit.
bool CloseDown(backend::InputEvent *event) {
    for (const backend::Desktop::Window *w : g.desktop.InZOrder()) {
        if (!w->info.visible || !w->info.enabled || g.asked_to_close.count(w->info.id)) continue;
        g.asked_to_close.insert(w->info.id);
        *event = backend::MakeEvent(backend::InputKind::Close, w->info.id);
        return true;
    }
    *event = backend::MakeEvent(backend::InputKind::Quit, 0);
    return true;
}

bool Init(std::string *error) {
    error->clear();
    g.desktop.Clear();
    clock::UseVirtual();
    g.cpu_start = CpuNs();
    return true;
}

void Shutdown() {
    g.desktop.Clear();
    backend::signals::SetProgramAnswers(false);
}

void ScreenSize(int *width, int *height) {
    *width = kScreenWidth;
    *height = kScreenHeight;
}

// A signal is never put to the program: it ends the process at once, and
// the partial file with it.
void WindowCreated(const backend::WindowInfo &info) { g.desktop.Created(info); }
void WindowChanged(const backend::WindowInfo &info) {
    g.desktop.Changed(info);
    g.changed = true;
}
void WindowDestroyed(int id) { g.desktop.Destroyed(id); }
// What changed of the main window's client area, for the encoder to
// convert only pictures that differ from the last.
void Present(int id, const gdi::Surface &pixels) {
    g.desktop.Presented(id, pixels);
    const backend::Desktop::Window *main = g.desktop.Main();
    if (main && main->info.id == id) g.changed = true;
}
void PresentPart(int id, const gdi::Surface &pixels, const RECT &changed) {
    g.desktop.Presented(id, pixels);
    const backend::Desktop::Window *main = g.desktop.Main();
    if (!main || main->info.id != id) return;
    const RECT &c = main->info.client;
    if (changed.left < c.right && changed.right > c.left && changed.top < c.bottom && changed.bottom > c.top) {
        g.changed = true;
    }
}

bool WaitInput(backend::InputEvent *event, uint64_t deadline) {
    for (;;) {
        if (g.stopped) return CloseDown(event);
        if (!g.reached) {
            const uint64_t due = FrameTime(g.frame);
            const uint64_t until = std::min(deadline, due);
            if (clock::Now() < until && clock::AdvanceUntilWake(until)) {
                *event = backend::MakeEvent(backend::InputKind::Wake, 0);
                return true;
            }
            if (clock::Now() < due) return false;  // the deadline came first
            g.reached = true;
            // What fell due at this very moment is done before the picture.
            if (clock::Now() >= deadline) return false;
        }
        g.reached = false;
        TakeFrame();
    }
}

}  // namespace

const backend::Backend kBackend = {
    .name = "render",
    .Init = Init,
    .Shutdown = Shutdown,
    .ScreenSize = ScreenSize,
    .WorkArea = nullptr,    // the whole screen
    .PlaceTaken = nullptr,  // no other program on it
    .WindowCreated = WindowCreated,
    .WindowChanged = WindowChanged,
    .WindowDestroyed = WindowDestroyed,
    .Present = Present,
    .PresentPart = PresentPart,
    .PictureStore = nullptr,  // the window system keeps the pictures, read in place
    .WaitInput = WaitInput,
};

bool Prepare(const Options &options, winmm::RenderSource *source, std::string *error) {
    g.options = options;
    g.source = source;
    const std::string &out = options.out;
    if (!ContainerFor(out, &g.container)) {
        *error = "--render: '" + out + "' does not end in .mp4, .mkv or .webm";
        return false;
    }
    if (options.lossless && g.container != Container::Matroska) {
        *error = "--lossless: the video is FFV1 in Matroska, so OUT must end in .mkv, not '" + Base(out) + "'";
        return false;
    }
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "--render: '" + out + "' is a directory";
        return false;
    }
    const std::string dir = Directory(out);
    if (::stat(dir.c_str(), &st) != 0) {
        *error = "--render: no directory '" + dir + "' to write '" + Base(out) + "' in: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "--render: '" + dir + "' is not a directory";
        return false;
    }
    std::string module;
    if (!EncoderModulePath(options.module_dir, &module, error) || !LoadEncoderModule(module, error)) {
        *error = "--render: " + *error;
        return false;
    }
    // A hidden name beside OUT, made new (never through a link that is there).
    for (int attempt = 0; attempt < 100; ++attempt) {
        g.temp = dir + "/." + Base(out) + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
        g.fd = ::open(g.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (g.fd >= 0 || errno != EEXIST) break;
    }
    if (g.fd < 0) {
        *error = "--render: cannot write in '" + dir + "': " + std::strerror(errno);
        g.temp.clear();
        return false;
    }
    interrupt::RemoveAtExit(g.temp.c_str());
    source->SetTap(Tap);
    backend::signals::SetProgramAnswers(false);
    g.progress.Start(isatty(2) != 0, source->HeaderFrames() >= 0
                                         ? static_cast<double>(source->HeaderFrames()) / source->FileRate()
                                         : -1.0);
    return true;
}

int Finish() {
    if (g.done) return 0;
    g.progress.Done();
    Failed(g.error.empty() ? "the program ended before the end of the file" : g.error);
    std::fprintf(stderr, "%s: --render: %s\n", program_name::Get().c_str(), g.error.c_str());
    return 1;
}

}  // namespace winshim::render
