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
//    and every 100 ms asks SDL whether the device is still there.
#include "backend/sdl/audio_capture.h"

#include "backend/sdl/init_lock.h"

#include <SDL.h>
#include <pthread.h>

#include <atomic>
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
constexpr milliseconds kWatchInterval{100};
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
    return "the sound system did not answer within " + std::to_string(SdlAudioTimeout().count()) + " ms";
}

// ---------------------------------------------------------------------------
// SDL's audio, started while anything uses it.  SDL thread only.

int g_audio_users = 0;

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
        // full (PulseAudio's holds a handful): ask again a little later.
        for (int attempt = 1; SDL_InitSubSystem(SDL_INIT_AUDIO) != 0; ++attempt) {
            if (attempt == kInitAttempts) {
                *error = std::string("the sound system could not be started: ") + SDL_GetError();
                return false;
            }
            std::this_thread::sleep_for(kInitRetryDelay);
        }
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

std::string CutName(const std::string &name) {
    if (name.size() <= kMaxNameBytes) return name;
    size_t end = kMaxNameBytes;
    // Do not end inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

WORD CapsChannels(int native) { return native == 1 ? 1 : 2; }

MMVERSION SdlVersion() {
    SDL_version v;
    SDL_GetVersion(&v);
    return static_cast<MMVERSION>((v.major << 8) | v.minor);
}

enum class Kind { kDefault, kMonitor, kNamed };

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
    case Kind::kMonitor: {
        std::optional<DeviceInfo> output = DefaultDevice(false);
        if (output) {
            for (const DeviceInfo &d : devices)
                if (d.name == kMonitorPrefix + output->name) {
                    picked = d;
                    break;
                }
        }
        if (!picked) {
            for (const DeviceInfo &d : devices)
                if (StartsWith(d.name, kMonitorPrefix)) {
                    picked = d;
                    break;
                }
        }
        if (!picked) {
            *error = "the system has no monitor of an output among its capture devices (monitors come with a PulseAudio "
                     "or PipeWire sound server: pactl info shows whether one runs)";
            return std::nullopt;
        }
        choice.open_name = picked->name;
        break;
    }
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
    choice.caps.name = CutName(picked->name);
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

    void SetRunning(bool running) { running_.store(running, std::memory_order_release); }

    // Called once when SDL says the device has gone.
    void ReportLost() {
        SetRunning(false);
        std::lock_guard lock(sink_mu_);
        if (winmm::Sink *sink = std::exchange(sink_, nullptr)) sink->Lost();
    }

    // The sink hears nothing more once this returns.
    void Detach() {
        SetRunning(false);
        std::lock_guard lock(sink_mu_);
        sink_ = nullptr;
    }

    // Set on the SDL thread once the device is open.
    std::atomic<SDL_AudioDeviceID> id{0};

private:
    void Deliver(const Uint8 *bytes, int count) {
        if (count <= 0 || !running_.load(std::memory_order_acquire)) return;
        // Once the device has failed SDL keeps calling with silence, to keep
        // time; that was never recorded, and the watcher reports the loss.
        if (SDL_GetAudioDeviceStatus(id.load(std::memory_order_relaxed)) == SDL_AUDIO_STOPPED) return;
        std::lock_guard lock(sink_mu_);
        if (sink_) sink_->Deliver(bytes, static_cast<size_t>(count));
    }

    std::atomic<bool> running_{false};
    std::mutex sink_mu_;
    winmm::Sink *sink_;  // guarded by sink_mu_
};

// Pauses and resumes an open device as asked, and notices when it is gone.
class Watcher {
public:
    explicit Watcher(std::shared_ptr<Stream> stream) : stream_(std::move(stream)), thread_([this] { Loop(); }) {}

    ~Watcher() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    void Want(bool running) {
        {
            std::lock_guard lock(mu_);
            want_running_ = running;
        }
        cv_.notify_all();
    }

private:
    void Loop() {
        NameThisThread("korvane-watch");
        const SDL_AudioDeviceID id = stream_->id;
        bool running = false;  // as opened: paused
        bool lost = false;
        std::unique_lock lock(mu_);
        while (!quit_) {
            if (want_running_ != running && !lost) {
                running = want_running_;
                lock.unlock();
                SDL_PauseAudioDevice(id, running ? 0 : 1);
                lock.lock();
                continue;
            }
            if (!lost) {
                lock.unlock();
                lost = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
                if (lost) stream_->ReportLost();
                lock.lock();
            }
            auto woken = [&] { return quit_ || (!lost && want_running_ != running); };
            if (lost)
                cv_.wait(lock, woken);
            else
                cv_.wait_for(lock, kWatchInterval, woken);
        }
    }

    std::shared_ptr<Stream> stream_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;           // guarded by mu_
    bool want_running_ = false;   // guarded by mu_
    std::thread thread_;          // last: starts once the rest is ready
};

// ---------------------------------------------------------------------------

class SdlCaptureSource final : public winmm::Source {
public:
    // Holds one use of SDL's audio, taken by the factory.
    SdlCaptureSource(std::string open_name, winmm::Caps caps)
        : open_name_(std::move(open_name)), caps_(std::move(caps)) {}

    ~SdlCaptureSource() override {
        Close();
        OnSdlThread(ReleaseAudio, {}, true);
    }

    winmm::Caps Capabilities() override { return caps_; }

    bool Supports(const WAVEFORMATEX &format) override {
        return format.wFormatTag == WAVE_FORMAT_PCM && (format.nChannels == 1 || format.nChannels == 2) &&
               (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec >= kMinRate &&
               format.nSamplesPerSec <= kMaxRate;
    }

    MMRESULT Open(const WAVEFORMATEX &format, winmm::Sink *sink) override {
        std::lock_guard ops(ops_mu_);
        if (current_stream()) return MMSYSERR_ALLOCATED;
        if (!Supports(format)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;

        auto stream = std::make_shared<Stream>(sink);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.nSamplesPerSec);
        want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format.nChannels);
        want.samples = static_cast<Uint16>(kBytesPerCallback / format.nBlockAlign);
        want.callback = Stream::Callback;
        want.userdata = stream.get();

        auto result = std::make_shared<MMRESULT>(MMSYSERR_NODRIVER);
        bool answered = OnSdlThread(
            [stream, want, name = open_name_, result] {
                SDL_AudioSpec got{};
                // No changes allowed: SDL converts from whatever the device records.
                SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &got, 0);
                if (id == 0) return;
                if (got.freq != want.freq || got.format != want.format || got.channels != want.channels) {
                    SDL_CloseAudioDevice(id);
                    *result = WAVERR_BADFORMAT;
                    return;
                }
                stream->id = id;
                *result = MMSYSERR_NOERROR;
            },
            // An open that ends after its caller gave up is closed again.
            [stream] {
                if (stream->id != 0) SDL_CloseAudioDevice(stream->id);
            });
        if (!answered) return MMSYSERR_NODRIVER;
        if (*result != MMSYSERR_NOERROR) return *result;

        auto watcher = std::make_unique<Watcher>(stream);
        std::lock_guard lock(state_mu_);
        stream_ = std::move(stream);
        watcher_ = std::move(watcher);
        return MMSYSERR_NOERROR;
    }

    void Start() override { SetRunning(true); }
    void Stop() override { SetRunning(false); }

    void Close() override {
        std::lock_guard ops(ops_mu_);
        std::shared_ptr<Stream> stream;
        std::unique_ptr<Watcher> watcher;
        {
            std::lock_guard lock(state_mu_);
            stream = std::move(stream_);
            watcher = std::move(watcher_);
        }
        if (!stream) return;
        watcher.reset();
        stream->Detach();
        // Closing must happen even if the SDL thread is busy for now; the
        // stream stays alive until it has.
        OnSdlThread([stream] { SDL_CloseAudioDevice(stream->id); }, {}, true);
    }

private:
    std::shared_ptr<Stream> current_stream() {
        std::lock_guard lock(state_mu_);
        return stream_;
    }

    // Never waits for a delivery in progress, so the sink may call it from
    // Deliver or Lost.
    void SetRunning(bool running) {
        std::lock_guard lock(state_mu_);
        if (!stream_) return;
        stream_->SetRunning(running);
        watcher_->Want(running);
    }

    const std::string open_name_;
    const winmm::Caps caps_;
    std::mutex ops_mu_;    // one Open or Close at a time
    std::mutex state_mu_;  // guards stream_ and watcher_, never held while waiting
    std::shared_ptr<Stream> stream_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace

void SetSdlAudioTimeout(milliseconds timeout) { g_timeout_ms.store(timeout.count()); }

milliseconds SdlAudioTimeout() { return milliseconds(g_timeout_ms.load()); }

std::unique_ptr<winmm::Source> MakeSdlCaptureSource(const std::string &value, std::string *error) {
    static constexpr char kDevicePrefix[] = "device:";
    if (error) error->clear();
    Kind kind;
    std::string wanted;
    if (value == "default") {
        kind = Kind::kDefault;
    } else if (value == "monitor") {
        kind = Kind::kMonitor;
    } else if (StartsWith(value, kDevicePrefix) && value.size() > sizeof kDevicePrefix - 1) {
        kind = Kind::kNamed;
        wanted = value.substr(sizeof kDevicePrefix - 1);
    } else {
        if (error) *error = "\"" + value + "\" is not default, monitor or device:NAME";
        return nullptr;
    }

    struct Found {
        bool holds_audio = false;
        std::optional<Choice> choice;
        std::string error;
    };
    auto found = std::make_shared<Found>();
    bool answered = OnSdlThread(
        [found, kind, wanted] {
            if (!AcquireAudio(&found->error)) return;
            found->choice = Choose(kind, wanted, &found->error);
            if (found->choice)
                found->holds_audio = true;
            else
                ReleaseAudio();
        },
        [found] {
            if (found->holds_audio) ReleaseAudio();
        });
    if (!answered || !found->choice) {
        // For `default`, no usable sound system means no capture device:
        // nullptr with no error, and the platform records its demo signal.
        if (error && kind != Kind::kDefault) *error = answered ? found->error : TimeoutMessage();
        return nullptr;
    }
    return std::make_unique<SdlCaptureSource>(std::move(found->choice->open_name), std::move(found->choice->caps));
}

std::vector<std::string> ListCaptureDevices() {
    auto names = std::make_shared<std::vector<std::string>>();
    bool answered = OnSdlThread([names] {
        std::string error;
        if (!AcquireAudio(&error)) return;
        std::optional<DeviceInfo> default_input = DefaultDevice(true);
        for (const DeviceInfo &d : CaptureDevices()) {
            if (default_input && d.name == default_input->name) {
                names->insert(names->begin(), d.name);
                default_input.reset();  // only the first of equal names moves
            } else {
                names->push_back(d.name);
            }
        }
        ReleaseAudio();
    });
    if (!answered) return {};
    return std::move(*names);
}

}  // namespace winshim::sdl
