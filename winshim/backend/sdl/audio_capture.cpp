// Wave input recorded through SDL2.  See audio_capture.h.
//
// Threads:
//  - the SDL thread (one per process, started on first use, never ended)
//    makes every SDL call that may wait on the sound server: starting and
//    stopping SDL's audio, listing, opening and closing devices.  Callers
//    queue a call and wait for it at most SdlAudioTimeout(); a call whose
//    caller stopped waiting before it began is dropped unless it must happen
//    (closing, releasing), and one that was already under way cleans up
//    after itself when it ends (an open that finally succeeds is closed);
//  - SDL's own audio thread calls Stream::Callback, which hands the bytes to
//    the sink;
//  - a watcher per open device pauses and resumes it as Start and Stop ask,
//    and notices when the device has gone (where SDL cannot tell, by asking
//    whether a device that went quiet still has its server); for `monitor`
//    it also follows the default output, opening the new one's monitor for
//    the same sink when it changes or the old one goes away.  It sleeps
//    until something changes: the sound server's change events (through the
//    PulseAudio protocol, backend/pulse/connection), a Start or Stop, SDL's
//    audio thread finding the device failed; under a driver that does not
//    say when its server goes, it looks once a kQuietLimit while running.
#include "backend/sdl/audio_capture.h"

#include "backend/capture_value.h"
#include "backend/pulse/connection.h"
#include "backend/sdl/init_lock.h"
#include "core/codepage.h"

#include <SDL.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace winshim::sdl {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDefaultTimeout{3000};
std::atomic<long long> g_timeout_ms{kDefaultTimeout.count()};

// Each callback carries 512 bytes, the recording block a program queues
// (512 frames of 8-bit mono, 256 of 8-bit stereo at 11,025 Hz: 46 and 23
// ms), so that each callback completes one block and wakes the program's
// thread once, at the block rate.  A power of two in frames for every format.
constexpr Uint32 kBytesPerCallback = 512;
// What the watcher sleeps at most where it cannot sleep in its connection's
// loop (made without memory).
constexpr milliseconds kWatchInterval{100};
// A device or server that went away is looked for this often.
constexpr milliseconds kReopenInterval{500};
// A running device that has delivered nothing for this long (ten blocks
// and more) has its server asked whether it is still there, where SDL's
// driver does not say when its server goes (SDL 2.26's pipewire driver
// just stops calling back).
constexpr milliseconds kQuietLimit{500};
// A monitor that went away is followed to the default output's for this
// long: the server may name the new default a little after the old one went.
constexpr milliseconds kFollowGrace{1000};
constexpr int kInitAttempts = 3;
constexpr milliseconds kInitRetryDelay{50};
constexpr const char kMonitorPrefix[] = "Monitor of ";
constexpr const char kDefaultName[] = "Default capture device";
constexpr size_t kMaxNameBytes = MAXPNAMELEN - 1;
constexpr DWORD kAllFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 |
                              WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                              WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
// SDL resamples to anything; these are the rates worth recording at.
constexpr DWORD kMinRate = 1000;
constexpr DWORD kMaxRate = 192000;

void NameThisThread(const char *name) { pthread_setname_np(pthread_self(), name); }

// ---------------------------------------------------------------------------
// The SDL thread.

struct Call {
    std::function<void()> work;
    // Runs on the SDL thread after `work` when the caller stopped waiting
    // while `work` was queued or under way.
    std::function<void()> after_abandoned;
    // Runs even when the caller stopped waiting before it began.
    bool required = false;

    // Guarded by SdlThread::mu_.
    bool done = false;
    bool abandoned = false;
};

class SdlThread {
public:
    // Never destroyed: a call stuck in SDL may outlive everything else.
    static SdlThread &Get() {
        static SdlThread *const thread = new SdlThread;
        return *thread;
    }

    // Queues `call` and waits for it at most the audio timeout: true when it
    // finished in time.
    bool Run(const std::shared_ptr<Call> &call) {
        std::unique_lock lock(mu_);
        if (!started_) {
            std::thread([this] { Loop(); }).detach();
            started_ = true;
        }
        queue_.push_back(call);
        work_cv_.notify_one();
        if (done_cv_.wait_for(lock, SdlAudioTimeout(), [&] { return call->done; })) return true;
        call->abandoned = true;
        return false;
    }

private:
    SdlThread() = default;

    void Loop() {
        NameThisThread("korvane-sdl");
        std::unique_lock lock(mu_);
        for (;;) {
            work_cv_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Call> call = std::move(queue_.front());
            queue_.pop_front();
            if (call->abandoned && !call->required) {
                call->done = true;
                continue;
            }
            lock.unlock();
            call->work();
            lock.lock();
            call->done = true;
            done_cv_.notify_all();
            if (call->abandoned && call->after_abandoned) {
                lock.unlock();
                call->after_abandoned();
                lock.lock();
            }
        }
    }

    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::shared_ptr<Call>> queue_;
    bool started_ = false;
};

// Runs `work` on the SDL thread; true when it finished in time.
bool OnSdlThread(std::function<void()> work, std::function<void()> after_abandoned = {}, bool required = false) {
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    call->after_abandoned = std::move(after_abandoned);
    call->required = required;
    return SdlThread::Get().Run(call);
}

std::string TimeoutMessage() {
    const long long ms = SdlAudioTimeout().count();
    const std::string bound = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "the sound server did not answer within " + bound;
}

// ---------------------------------------------------------------------------
// SDL's audio, started while anything uses it.  SDL thread only.

int g_audio_users = 0;

// Where the user has not chosen SDL's audio driver, the ones tried in turn:
// the first that sees a capture device is used.  PulseAudio's protocol
// first, as it lists monitors (PipeWire speaks it through pipewire-pulse);
// PipeWire's own for a PipeWire without that service; ALSA last.
constexpr const char *kDriverOrder[] = {"pulseaudio", "pipewire", "alsa"};

bool UserChoseDriver() {
    const char *chosen = getenv("SDL_AUDIODRIVER");
    return chosen && *chosen;
}

// SDL_InitSubSystem with a few tries, as a crowded server turns some away.
bool InitAudio(std::string *error) {
    for (int attempt = 1; SDL_InitSubSystem(SDL_INIT_AUDIO) != 0; ++attempt) {
        if (attempt == kInitAttempts) {
            *error = SDL_GetError();
            return false;
        }
        std::this_thread::sleep_for(kInitRetryDelay);
    }
    return true;
}

// Starts SDL's audio with the user's driver, or else with the first of
// kDriverOrder that sees a capture device (the first that starts at all
// when none sees one).
bool StartAudio(std::string *error) {
    if (UserChoseDriver()) {
        if (InitAudio(error)) return true;
        *error = std::string("the sound system could not be started: ") + *error;
        return false;
    }
    const char *first_started = nullptr;
    std::string first_error;
    for (const char *driver : kDriverOrder) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
        std::string why;
        if (!InitAudio(&why)) {
            if (first_error.empty()) first_error = std::string(driver) + ": " + why;
            continue;
        }
        if (SDL_GetNumAudioDevices(1) > 0) return true;
        if (!first_started) first_started = driver;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (first_started) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, first_started);
        if (InitAudio(error)) return true;
    }
    *error = "no sound server answered (" + first_error + ")";
    return false;
}

bool AcquireAudio(std::string *error) {
    if (g_audio_users == 0) {
        // SDL's start-up is not thread-safe: the video may be starting too.
        std::lock_guard<std::timed_mutex> hold(SubsystemLock());
#ifdef SDL_HINT_AUDIO_INCLUDE_MONITORS
        SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
#else
        setenv("SDL_AUDIO_INCLUDE_MONITORS", "1", 0);
#endif
        // What mixers show as the program that records.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvane");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Korvane");
        // A busy server turns connections away while its queue of them is
        // full (PulseAudio's holds a handful): StartAudio asks again a
        // little later.
        if (!StartAudio(error)) return false;
    }
    ++g_audio_users;
    return true;
}

void ReleaseAudio() {
    if (--g_audio_users != 0) return;
    std::lock_guard<std::timed_mutex> hold(SubsystemLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

struct DeviceInfo {
    std::string name;
    int channels = 0;  // 0: not known
};

std::vector<DeviceInfo> CaptureDevices() {
    std::vector<DeviceInfo> devices;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char *name = SDL_GetAudioDeviceName(i, 1);
        if (!name) continue;
        DeviceInfo info{name, 0};
        SDL_AudioSpec format{};
        if (SDL_GetAudioDeviceSpec(i, 1, &format) == 0) info.channels = format.channels;
        devices.push_back(std::move(info));
    }
    return devices;
}

// The system's default input (capture) or output, where SDL can tell.
std::optional<DeviceInfo> DefaultDevice(bool capture) {
#if SDL_VERSION_ATLEAST(2, 24, 0)
    char *name = nullptr;
    SDL_AudioSpec format{};
    if (SDL_GetDefaultAudioInfo(&name, &format, capture ? 1 : 0) != 0) return std::nullopt;
    DeviceInfo info{name ? name : "", format.channels};
    SDL_free(name);
    if (info.name.empty()) return std::nullopt;
    return info;
#else
    (void)capture;
    return std::nullopt;
#endif
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// ---------------------------------------------------------------------------
// The device a WINSHIM_WAVEIN value names, found on the SDL thread.

struct Choice {
    std::string open_name;  // empty: SDL's default capture device
    winmm::Caps caps;
};

// The name as the program reads it: in its code page, one byte a
// character, cut to what the capabilities hold.
std::string CapsName(const std::string &utf8) {
    std::string name = Utf8ToAnsi(utf8);
    if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
    return name;
}

WORD CapsChannels(int native) { return native == 1 ? 1 : 2; }

MMVERSION SdlVersion() {
    SDL_version v;
    SDL_GetVersion(&v);
    return static_cast<MMVERSION>((v.major << 8) | v.minor);
}

using Kind = backend::CaptureKind;

// The monitor of the default output where SDL can tell which that is and
// lists it; else, unless `only_default`, the first monitor listed.
std::optional<DeviceInfo> FindMonitor(const std::vector<DeviceInfo> &devices, bool only_default) {
    if (std::optional<DeviceInfo> output = DefaultDevice(false)) {
        for (const DeviceInfo &d : devices)
            if (d.name == kMonitorPrefix + output->name) return d;
    } else if (only_default) {
        return std::nullopt;
    }
    if (only_default) return std::nullopt;
    for (const DeviceInfo &d : devices)
        if (StartsWith(d.name, kMonitorPrefix)) return d;
    return std::nullopt;
}

// Why no monitor is listed, in the words that fit the driver in use.
std::string NoMonitorMessage() {
    const char *driver = SDL_GetCurrentAudioDriver();
    const std::string name = driver ? driver : "";
    if (name == "pipewire")
        return "SDL's pipewire driver lists no monitors of outputs: they are recorded through PipeWire's PulseAudio "
               "service (pipewire-pulse), with SDL_AUDIODRIVER unset or pulseaudio";
    if (name == "pulseaudio")
        return "the sound server lists no monitor of an output among its capture devices";
    if (UserChoseDriver())
        return "SDL's " + name + " driver lists no monitors of outputs: they come from a PulseAudio or PipeWire sound "
               "server, with SDL_AUDIODRIVER unset or pulseaudio";
    return "no PulseAudio or PipeWire sound server answered, and monitors of outputs come only with one (pactl info "
           "shows whether one runs)";
}

std::optional<Choice> Choose(Kind kind, const std::string &wanted, std::string *error) {
    std::vector<DeviceInfo> devices = CaptureDevices();
    std::optional<DeviceInfo> picked;
    Choice choice;
    switch (kind) {
    case Kind::kDefault:
        picked = DefaultDevice(true);
        if (!picked) {
            if (devices.empty()) {
                *error = "the system has no capture device";
                return std::nullopt;
            }
            picked = DeviceInfo{kDefaultName, 0};
        }
        break;
    case Kind::kMonitor:
        picked = FindMonitor(devices, false);
        if (!picked) {
            *error = NoMonitorMessage();
            return std::nullopt;
        }
        choice.open_name = picked->name;
        break;
    case Kind::kNamed:
        for (const DeviceInfo &d : devices)
            if (d.name == wanted) {
                picked = d;
                break;
            }
        if (!picked) {
            *error = "no capture device is named \"" + wanted + "\" (korvane --list-devices lists them)";
            return std::nullopt;
        }
        choice.open_name = picked->name;
        break;
    }
    choice.caps.name = CapsName(picked->name);
    choice.caps.channels = CapsChannels(picked->channels);
    choice.caps.formats = kAllFormats;
    choice.caps.version = SdlVersion();
    return choice;
}

// ---------------------------------------------------------------------------
// One opening of a device: what SDL's audio thread calls into.

class Stream {
public:
    explicit Stream(winmm::Sink *sink) : sink_(sink) {}

    static void SDLCALL Callback(void *self, Uint8 *bytes, int count) {
        static_cast<Stream *>(self)->Deliver(bytes, count);
    }

    void SetRunning(bool running) {
        if (running) heard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        running_.store(running, std::memory_order_release);
    }

    // How long since SDL last called back, or since the device was started.
    Clock::duration Quiet() const {
        return Clock::now() - Clock::time_point(Clock::duration(heard_.load(std::memory_order_relaxed)));
    }

    // Called once when SDL says the device has gone: `default` and
    // `monitor` wait for the sound server (Suspended), a named device is
    // lost.
    void ReportLost(bool server) {
        SetRunning(false);
        std::lock_guard lock(sink_mu_);
        if (winmm::Sink *sink = std::exchange(sink_, nullptr)) server ? sink->Suspended() : sink->Lost();
    }

    // The sink hears nothing more once this returns, nor does whoever was
    // to be told of a stop.
    void Detach() {
        SetRunning(false);
        std::lock_guard lock(sink_mu_);
        sink_ = nullptr;
        stopped_ = nullptr;
    }

    // `tell` is called once, from SDL's audio thread, when SDL calls back
    // for a device that has failed (nullptr: nobody is told); it must not
    // wait for anything that waits for a delivery.
    void TellStopped(std::function<void()> tell) {
        std::lock_guard lock(sink_mu_);
        stopped_ = std::move(tell);
    }

    // A device that went quiet: the callbacks count from now again.
    void Heard() { heard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

    // Set on the SDL thread once the device is open.
    std::atomic<SDL_AudioDeviceID> id{0};
    // Where a driver that does not say when its server goes reaches that
    // server (QuietServerSocket); set with id.
    std::string server_socket;

private:
    void Deliver(const Uint8 *bytes, int count) {
        if (count <= 0 || !running_.load(std::memory_order_acquire)) return;
        heard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        // Once the device has failed SDL keeps calling with silence, to keep
        // time; that was never recorded, and the watcher, told, reports the
        // loss.
        if (SDL_GetAudioDeviceStatus(id.load(std::memory_order_relaxed)) == SDL_AUDIO_STOPPED) {
            std::lock_guard lock(sink_mu_);
            if (stopped_) std::exchange(stopped_, nullptr)();
            return;
        }
        std::lock_guard lock(sink_mu_);
        if (sink_) sink_->Deliver(bytes, static_cast<size_t>(count));
    }

    std::atomic<bool> running_{false};
    std::atomic<Clock::rep> heard_{0};  // Clock's count at the last callback
    std::mutex sink_mu_;
    winmm::Sink *sink_;              // guarded by sink_mu_
    std::function<void()> stopped_;  // guarded by sink_mu_
};

// Where SDL's pipewire driver reaches its server, as libpipewire finds it:
// PIPEWIRE_REMOTE (a path, or a name) or pipewire-0, in PIPEWIRE_RUNTIME_DIR
// or else XDG_RUNTIME_DIR.  Empty with any other driver: those say
// themselves when their server goes (the device stops).  On the SDL thread.
std::string QuietServerSocket() {
    const char *driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::string(driver) != "pipewire") return {};
    const char *remote = getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name[0] == '/') return name;
    const char *dir = getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = getenv("XDG_RUNTIME_DIR");
    return dir && *dir ? std::string(dir) + "/" + name : std::string();
}

// Whether a server listens on the Unix socket `path` (a connection is made
// and closed at once, never waited for: a full queue of connections counts
// as listening).  True when it cannot be asked.
bool Listening(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return true;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    const bool listening = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ||
                           (errno != ECONNREFUSED && errno != ENOENT && errno != ENOTDIR && errno != EACCES);
    close(fd);
    return listening;
}

// Opens the capture device `name` (empty: SDL's default) for `stream` with
// `want` on the SDL thread, paused: MMSYSERR_NOERROR, WAVERR_BADFORMAT when
// SDL would change the format, MMSYSERR_NODRIVER when it fails or does not
// answer in time.
MMRESULT OpenDevice(const std::shared_ptr<Stream> &stream, SDL_AudioSpec want, const std::string &name) {
    want.callback = Stream::Callback;
    want.userdata = stream.get();
    auto result = std::make_shared<MMRESULT>(MMSYSERR_NODRIVER);
    bool answered = OnSdlThread(
        [stream, want, name, result] {
            SDL_AudioSpec got{};
            // No changes allowed: SDL converts from whatever the device records.
            SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &got, 0);
            if (id == 0) return;
            if (got.freq != want.freq || got.format != want.format || got.channels != want.channels) {
                SDL_CloseAudioDevice(id);
                *result = WAVERR_BADFORMAT;
                return;
            }
            stream->server_socket = QuietServerSocket();
            stream->id = id;
            *result = MMSYSERR_NOERROR;
        },
        // An open that ends after its caller gave up is closed again.
        [stream] {
            if (stream->id != 0) SDL_CloseAudioDevice(stream->id);
        });
    return answered ? *result : MMSYSERR_NODRIVER;
}

// Closes the device of `stream` on the SDL thread, even if that is busy for
// now; the stream stays alive until it has.
void CloseDevice(std::shared_ptr<Stream> stream) {
    stream->Detach();
    OnSdlThread([stream] { SDL_CloseAudioDevice(stream->id); }, {}, true);
}

// What a watcher needs to open the device again (a server back, a device
// plugged in again) or to follow the default output's monitor.
struct Follow {
    SDL_AudioSpec want;  // as Open asked; the callback is set per opening
    winmm::Sink *sink;
    std::string name;                                // the device open now
    std::function<void(const std::string &)> moved;  // told the new name
    Kind kind;
    std::string wanted;  // kNamed: the name asked for
};

// The device `follow` asks for, opened anew for `fresh` after the old one
// went away: SDL's audio is started again first, so that a server that
// restarted is reached through a new connection.  The old device is
// closed here, before that, so that its id is never one the new device
// could be given.  On the SDL thread; the name opened, or nullopt.
std::optional<std::string> Reopen(const std::shared_ptr<Stream> &old, const std::shared_ptr<Stream> &fresh,
                                  const Follow &follow) {
    auto name = std::make_shared<std::optional<std::string>>();
    SDL_AudioSpec want = follow.want;
    want.callback = Stream::Callback;
    want.userdata = fresh.get();
    const bool answered = OnSdlThread(
        [old, fresh, want, name, kind = follow.kind, wanted = follow.wanted] {
            if (const SDL_AudioDeviceID id = old->id.exchange(0)) SDL_CloseAudioDevice(id);
            {
                // Through the driver in use, not whichever else answers
                // meanwhile.
                std::lock_guard<std::timed_mutex> hold(SubsystemLock());
                const char *current = SDL_GetCurrentAudioDriver();
                const std::string driver = current ? current : "";
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                if (!driver.empty()) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
                std::string why;
                if (!InitAudio(&why)) return;
            }
            std::string why;
            std::optional<Choice> choice = Choose(kind, wanted, &why);
            if (!choice) return;
            SDL_AudioSpec got{};
            const char *open = choice->open_name.empty() ? nullptr : choice->open_name.c_str();
            const SDL_AudioDeviceID id = SDL_OpenAudioDevice(open, 1, &want, &got, 0);
            if (id == 0) return;
            if (got.freq != want.freq || got.format != want.format || got.channels != want.channels) {
                SDL_CloseAudioDevice(id);
                return;
            }
            fresh->server_socket = QuietServerSocket();
            fresh->id = id;
            *name = kind == Kind::kDefault ? choice->caps.name : choice->open_name;
        },
        [fresh] {
            if (const SDL_AudioDeviceID id = fresh->id.exchange(0)) SDL_CloseAudioDevice(id);
        });
    if (!answered) return std::nullopt;
    return *name;
}

// The sound server as the watcher hears it, through the PulseAudio protocol
// (where monitors come from; SDL keeps the default output it saw when its
// audio started): one connection, on the watcher's thread, whose loop is
// also where that thread sleeps.  The server tells its subscribers when its
// default, a sink or a source changes, and the watcher wakes for that (or
// for what another thread asks of it, Wake) and for nothing else.  Without
// a server speaking the protocol (ALSA) there is nothing to hear: the
// watcher sleeps there for its own wakes only.  Every question is bounded.
class ServerDefaults {
public:
    ServerDefaults() : conn_([this] { StateChanged(); }, [this] { changed_ = true; }) { ok_ = conn_.Start(); }

    // Starts connecting (the answer comes in Sleep's turns).
    void Connect() {
        if (ok_) conn_.ConnectWhenDue();
    }
    // From any thread: Sleep returns at once.
    void Wake() {
        if (ok_) conn_.Wake();
    }
    // Until the server tells something, Wake, or `until`
    // (Clock::time_point::max(): no time).
    void Sleep(Clock::time_point until) {
        if (ok_ && conn_.Turn(until)) return;
        // No loop (out of memory), or it failed: wait by the clock alone.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), kWatchInterval));
    }
    // Whether the server told of a change (or the connection came or went)
    // since the last call.
    bool TakeChanged() { return std::exchange(changed_, false); }
    bool Ready() const { return conn_.Ready(); }
    // Whether a connection was ready once: a server speaking the protocol
    // is there to be connected to again.
    bool WasReady() const { return was_ready_; }

    // The description of the default sink's monitor source, which is the
    // name SDL lists it by; nullopt when the server does not say in time.
    std::optional<std::string> DefaultMonitor(milliseconds limit) {
        if (!conn_.Ready()) return std::nullopt;
        const Clock::time_point deadline = Clock::now() + limit;
        Query q;
        if (!Ask(pa_context_get_server_info(
                     conn_.context(),
                     [](pa_context *, const pa_server_info *i, void *data) {
                         static_cast<Query *>(data)->text = i && i->default_sink_name ? i->default_sink_name : "";
                         static_cast<Query *>(data)->done = true;
                     },
                     &q),
                 &q, deadline))
            return std::nullopt;
        const std::string sink = q.text;
        q = Query{};
        if (!Ask(pa_context_get_sink_info_by_name(
                     conn_.context(), sink.c_str(),
                     [](pa_context *, const pa_sink_info *i, int eol, void *data) {
                         if (i && i->monitor_source_name) static_cast<Query *>(data)->text = i->monitor_source_name;
                         if (eol) static_cast<Query *>(data)->done = true;
                     },
                     &q),
                 &q, deadline))
            return std::nullopt;
        const std::string monitor = q.text;
        q = Query{};
        if (!Ask(pa_context_get_source_info_by_name(
                     conn_.context(), monitor.c_str(),
                     [](pa_context *, const pa_source_info *i, int eol, void *data) {
                         if (i && i->description) static_cast<Query *>(data)->text = i->description;
                         if (eol) static_cast<Query *>(data)->done = true;
                     },
                     &q),
                 &q, deadline))
            return std::nullopt;
        if (q.text.empty()) return std::nullopt;
        return q.text;
    }

private:
    struct Query {
        std::string text;
        bool done = false;
    };

    void StateChanged() {
        const pa_context_state_t state = pa_context_get_state(conn_.context());
        if (state == PA_CONTEXT_READY) {
            was_ready_ = true;
            changed_ = true;
            conn_.Subscribe(static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE));
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            changed_ = true;
            conn_.Drop();
        }
    }

    // Runs the loop until `q` is answered; on time out the question is
    // withdrawn, so that its answer never reaches `q`, and the connection
    // is let go (the next Connect makes a new one).
    bool Ask(pa_operation *op, Query *q, Clock::time_point deadline) {
        if (!op) return false;
        while (!q->done && pa_operation_get_state(op) == PA_OPERATION_RUNNING && conn_.Turn(deadline)) {
        }
        const bool answered = q->done;
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered) conn_.Drop();
        return answered;
    }

    pulse::Connection conn_;
    bool ok_ = false;
    bool changed_ = false;
    bool was_ready_ = false;
};

constexpr milliseconds kServerQuestion{250};
// PipeWire's service may tell of a new default before its session manager
// has made it the default, and tell nothing more: the server is asked
// again this long after each change.
constexpr milliseconds kAskAgain{1000};
// After a change the server told of, SDL may take a moment to see that a
// device it has paused has gone: it is asked this often for this long.  (A
// device recording is seen to fail as SDL calls back for it.)
constexpr milliseconds kLookAgain{100};
constexpr milliseconds kSettle{3000};
// A connection to the server that went away while the device lives on is
// made again this often.
constexpr milliseconds kReconnectInterval{2000};

// The name of the default output's monitor when it is not `current` (or
// `current` has gone, when it may be the same name again), when SDL lists
// it: as the server says; only once `current` has gone, and the server does
// not say, the one SDL saw at its start (which would undo every move
// the server's answers made).
std::optional<std::string> NextMonitor(ServerDefaults *server, const std::string &current, bool gone) {
    std::optional<std::string> named = server->DefaultMonitor(kServerQuestion);
    if (!named && !gone) return std::nullopt;
    // The server names the monitor open now, and it is there: nothing to
    // look up in SDL's list.
    if (named && !gone && *named == current) return std::nullopt;
    auto next = std::make_shared<std::optional<std::string>>();
    bool answered = OnSdlThread([next, named] {
        std::vector<DeviceInfo> devices = CaptureDevices();
        if (named) {
            for (const DeviceInfo &d : devices)
                if (d.name == *named) *next = d.name;
        } else if (std::optional<DeviceInfo> monitor = FindMonitor(devices, true)) {
            *next = monitor->name;
        }
    });
    if (!answered || !*next || (!gone && **next == current)) return std::nullopt;
    return *next;
}

// Pauses and resumes an open device as asked, and notices when it is gone;
// then it tries every kReopenInterval to open it again (the server back, a
// device of that name plugged in), and recording goes on when it can.
// With a Follow it keeps recording from the default output's monitor: when
// the default output changes, or its monitor goes away and the server names
// another default within kFollowGrace, that one's monitor is opened for the
// same sink and the old one closed; only when none is found is the loss
// reported.
//
// It sleeps until something changes: a Start or Stop, the server telling
// of a change, the device failing under SDL's audio thread (Stream tells).
// Only for a moment after a change, while lost, or while its connection
// to the server is away does it also wake by the clock.
class Watcher {
public:
    Watcher(std::shared_ptr<Stream> stream, Follow follow)
        : stream_(std::move(stream)), follow_(std::move(follow)), follow_monitor_(follow_.kind == Kind::kMonitor),
          server_kind_(follow_.kind != Kind::kNamed) {
        stream_->TellStopped([this] { server_.Wake(); });
        thread_ = std::thread([this] { Loop(); });
    }

    ~Watcher() { Quit(); }

    // Ends the watching; returns the stream open now, for closing.
    std::shared_ptr<Stream> Quit() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        server_.Wake();
        if (thread_.joinable()) thread_.join();
        std::shared_ptr<Stream> stream;
        {
            std::lock_guard lock(mu_);
            stream = stream_;
        }
        // Not under mu_: a delivery holds the stream's lock while the sink
        // may call Want.
        stream->TellStopped(nullptr);
        return stream;
    }

    // Never waits for a delivery in progress, so the sink may call it from
    // Deliver or Lost.
    void Want(bool running) {
        {
            std::lock_guard lock(mu_);
            want_running_ = running;
            stream_->SetRunning(running);
        }
        server_.Wake();
    }

private:
    void Loop() {
        NameThisThread("korvane-watch");
        server_.Connect();
        bool running = false;  // as opened: paused
        bool lost = false;
        constexpr Clock::time_point kNever = Clock::time_point::max();
        Clock::time_point gone_since = kNever;  // `monitor`: gone, another default looked for since
        Clock::time_point ask_again = kNever;   // `monitor`: the server asked again then
        Clock::time_point settle_until{};       // SDL asked again until then
        Clock::time_point reopen_at{};
        Clock::time_point reconnect_at{};
        std::unique_lock lock(mu_);
        while (!quit_) {
            const std::shared_ptr<Stream> stream = stream_;
            if (want_running_ != running && !lost) {
                running = want_running_;
                lock.unlock();
                SDL_PauseAudioDevice(stream->id, running ? 0 : 1);
                lock.lock();
                continue;
            }
            lock.unlock();
            Clock::time_point now = Clock::now();
            Clock::time_point wake = Clock::time_point::max();
            auto soon = [&](Clock::time_point t) { wake = std::min(wake, t); };
            const bool changed = server_.TakeChanged();
            if (changed) settle_until = now + kSettle;
            if (!lost) {
                bool gone = SDL_GetAudioDeviceStatus(stream->id) == SDL_AUDIO_STOPPED ||
                            ServerWentQuietly(*stream, running);
                // SDL's pipewire driver stops calling back when its server
                // dies, and says nothing: look again while it runs.
                if (running && !stream->server_socket.empty()) soon(now + kQuietLimit);
                if (follow_monitor_) {
                    if (gone && gone_since == kNever) gone_since = now;
                    const bool asked_again = now >= ask_again;
                    if (changed)
                        ask_again = now + kAskAgain;
                    else if (asked_again)
                        ask_again = kNever;
                    if (changed || asked_again || gone) {
                        if (std::optional<std::string> next = NextMonitor(&server_, follow_.name, gone)) {
                            if (MoveTo(*next, &running)) {
                                gone = false;
                                gone_since = kNever;
                            }
                        }
                    }
                    soon(ask_again);
                    if (gone && now - gone_since < kFollowGrace) {  // look again soon
                        gone = false;
                        soon(now + kLookAgain);
                    }
                }
                if (gone) {
                    lost = true;
                    stream->ReportLost(server_kind_);
                    reopen_at = now + kReopenInterval;
                } else if (now < settle_until && !running) {
                    // Paused, SDL calls nothing back that would tell.
                    soon(now + kLookAgain);
                }
            }
            if (lost) {
                if (now >= reopen_at) {
                    server_.Connect();
                    if (Back(&running)) {
                        lost = false;
                        gone_since = kNever;
                        lock.lock();
                        continue;
                    }
                    reopen_at = Clock::now() + kReopenInterval;
                }
                soon(reopen_at);
            } else if (!server_.Ready() && server_.WasReady()) {
                if (now >= reconnect_at) {
                    server_.Connect();
                    reconnect_at = now + kReconnectInterval;
                }
                soon(reconnect_at);
            }
            server_.Sleep(wake);
            lock.lock();
        }
    }

    // A running device quiet for kQuietLimit whose driver does not say when
    // its server goes: gone when nothing listens where the server was (asked
    // once a kQuietLimit while it stays quiet).  Called unlocked.
    static bool ServerWentQuietly(Stream &stream, bool running) {
        if (!running || stream.server_socket.empty() || stream.Quiet() < kQuietLimit) return false;
        stream.Heard();
        return !Listening(stream.server_socket);
    }

    // Opens the device again in the lost one's place and tells the sink it
    // is back; false while it cannot be opened.  Called unlocked.
    bool Back(bool *running) {
        std::shared_ptr<Stream> old;
        {
            std::lock_guard lock(mu_);
            old = stream_;
        }
        auto fresh = std::make_shared<Stream>(follow_.sink);
        std::optional<std::string> name = Reopen(old, fresh, follow_);
        if (!name) return false;
        fresh->TellStopped([this] { server_.Wake(); });
        old->TellStopped(nullptr);
        {
            std::lock_guard lock(mu_);
            stream_ = fresh;
            *running = want_running_;
            fresh->SetRunning(*running);
        }
        SDL_PauseAudioDevice(fresh->id, *running ? 0 : 1);
        follow_.name = *name;
        if (follow_.moved) follow_.moved(*name);
        follow_.sink->Restored();
        return true;
    }

    // Opens monitor `name` for the sink and puts it in the old one's place;
    // false (the old one kept) when it cannot be opened.  Called unlocked.
    bool MoveTo(const std::string &name, bool *running) {
        auto fresh = std::make_shared<Stream>(follow_.sink);
        if (OpenDevice(fresh, follow_.want, name) != MMSYSERR_NOERROR) return false;
        fresh->TellStopped([this] { server_.Wake(); });
        std::shared_ptr<Stream> old;
        {
            std::lock_guard lock(mu_);
            old = std::exchange(stream_, fresh);
            *running = want_running_;
            fresh->SetRunning(*running);
        }
        // The old device is silent before the new one starts delivering.
        old->Detach();
        SDL_PauseAudioDevice(fresh->id, *running ? 0 : 1);
        CloseDevice(std::move(old));
        follow_.name = name;
        if (follow_.moved) follow_.moved(name);
        return true;
    }

    std::mutex mu_;
    std::shared_ptr<Stream> stream_;  // guarded by mu_; replaced only by the watching thread
    bool quit_ = false;               // guarded by mu_
    bool want_running_ = false;       // guarded by mu_
    Follow follow_;                   // the watching thread's
    const bool follow_monitor_;       // `monitor`: the default output's is followed
    ServerDefaults server_;           // the watching thread's (its Wake: any thread's)
    const bool server_kind_;          // `default` or `monitor`: the server is waited for
    std::thread thread_;              // started once the rest is ready
};

// ---------------------------------------------------------------------------

class SdlCaptureSource final : public winmm::Source {
public:
    // Holds one use of SDL's audio, taken by the factory.  `follow`: the
    // default output's monitor is followed from the one named open_name.
    SdlCaptureSource(std::string open_name, winmm::Caps caps, Kind kind, std::string wanted)
        : kind_(kind), wanted_(std::move(wanted)), open_name_(std::move(open_name)), caps_(std::move(caps)) {}

    ~SdlCaptureSource() override {
        Close();
        OnSdlThread(ReleaseAudio, {}, true);
    }

    winmm::Caps Capabilities() override {
        std::lock_guard lock(caps_mu_);
        return caps_;
    }

    bool Supports(const WAVEFORMATEX &format) override {
        return format.wFormatTag == WAVE_FORMAT_PCM && (format.nChannels == 1 || format.nChannels == 2) &&
               (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec >= kMinRate &&
               format.nSamplesPerSec <= kMaxRate;
    }

    MMRESULT Open(const WAVEFORMATEX &format, winmm::Sink *sink) override {
        std::lock_guard ops(ops_mu_);
        if (is_open()) return MMSYSERR_ALLOCATED;
        if (!Supports(format)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;

        auto stream = std::make_shared<Stream>(sink);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.nSamplesPerSec);
        want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format.nChannels);
        want.samples = static_cast<Uint16>(kBytesPerCallback / format.nBlockAlign);

        const std::string name = current_name();
        if (MMRESULT result = OpenDevice(stream, want, name); result != MMSYSERR_NOERROR) return result;

        Follow follow{want, sink, name, [this](const std::string &moved) { Moved(moved); }, kind_, wanted_};
        auto watcher = std::make_unique<Watcher>(std::move(stream), std::move(follow));
        std::lock_guard lock(state_mu_);
        watcher_ = std::move(watcher);
        return MMSYSERR_NOERROR;
    }

    void Start() override { SetRunning(true); }
    void Stop() override { SetRunning(false); }

    void Close() override {
        std::lock_guard ops(ops_mu_);
        std::unique_ptr<Watcher> watcher;
        {
            std::lock_guard lock(state_mu_);
            watcher = std::move(watcher_);
        }
        if (!watcher) return;
        std::shared_ptr<Stream> stream = watcher->Quit();
        watcher.reset();
        CloseDevice(std::move(stream));
    }

private:
    bool is_open() {
        std::lock_guard lock(state_mu_);
        return watcher_ != nullptr;
    }

    // Never waits for a delivery in progress, so the sink may call it from
    // Deliver or Lost.
    void SetRunning(bool running) {
        std::lock_guard lock(state_mu_);
        if (watcher_) watcher_->Want(running);
    }

    std::string current_name() {
        std::lock_guard lock(caps_mu_);
        return open_name_;
    }

    // The monitor followed moved, or the device was opened again: the next
    // opening starts there (`default` stays SDL's default), and the
    // capabilities name it.
    void Moved(const std::string &name) {
        std::lock_guard lock(caps_mu_);
        if (kind_ != Kind::kDefault) open_name_ = name;
        caps_.name = CapsName(name);
    }

    const Kind kind_;
    const std::string wanted_;  // kNamed: the name asked for
    std::mutex ops_mu_;    // one Open or Close at a time
    std::mutex state_mu_;  // guards watcher_, never held while waiting
    std::unique_ptr<Watcher> watcher_;
    std::mutex caps_mu_;  // guards open_name_ and caps_
    std::string open_name_;
    winmm::Caps caps_;
};

}  // namespace

void SetSdlAudioTimeout(milliseconds timeout) { g_timeout_ms.store(timeout.count()); }

milliseconds SdlAudioTimeout() { return milliseconds(g_timeout_ms.load()); }

std::unique_ptr<winmm::Source> MakeSdlCaptureSource(const std::string &value, std::string *error) {
    if (error) error->clear();
    Kind kind;
    std::string wanted;
    if (!backend::ParseCaptureValue(value, &kind, &wanted, error)) return nullptr;

    struct Found {
        bool holds_audio = false;
        std::optional<Choice> choice;
        std::string error;
        bool no_device = false;  // the sound system answered, with no capture device
    };
    auto found = std::make_shared<Found>();
    bool answered = OnSdlThread(
        [found, kind, wanted] {
            if (!AcquireAudio(&found->error)) {
                // Without a sound system there is no capture device either.
                if (kind == Kind::kDefault) found->error += ", so no capture device found";
                return;
            }
            found->choice = Choose(kind, wanted, &found->error);
            found->no_device = SDL_GetNumAudioDevices(1) <= 0;
            if (found->choice)
                found->holds_audio = true;
            else
                ReleaseAudio();
        },
        [found] {
            if (found->holds_audio) ReleaseAudio();
        });
    if (!answered || !found->choice) {
        // For `default`, a sound system without a capture device leaves the
        // error empty: the platform records its demo signal.
        if (error) *error = !answered ? TimeoutMessage() : kind == Kind::kDefault && found->no_device ? "" : found->error;
        return nullptr;
    }
    return std::make_unique<SdlCaptureSource>(std::move(found->choice->open_name), std::move(found->choice->caps), kind,
                                              wanted);
}

std::vector<std::string> ListCaptureDevices(std::string *why) {
    struct Listed {
        std::vector<std::string> names;
        std::string why;
    };
    auto listed = std::make_shared<Listed>();
    bool answered = OnSdlThread([listed] {
        std::vector<std::string> *names = &listed->names;
        if (!AcquireAudio(&listed->why)) return;
        std::optional<DeviceInfo> default_input = DefaultDevice(true);
        for (const DeviceInfo &d : CaptureDevices()) {
            if (default_input && d.name == default_input->name) {
                names->insert(names->begin(), d.name);
                default_input.reset();  // only the first of equal names moves
            } else {
                names->push_back(d.name);
            }
        }
        if (names->empty()) {
            const char *driver = SDL_GetCurrentAudioDriver();
            listed->why = std::string("the sound system (SDL's ") + (driver ? driver : "audio") +
                          " driver) has no capture device";
        }
        ReleaseAudio();
    });
    if (why) *why = answered ? listed->why : TimeoutMessage();
    if (!answered) return {};
    return std::move(listed->names);
}

}  // namespace winshim::sdl
