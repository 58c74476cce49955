// `app:NAME` and the applications playing now.  See app_capture.h.
//
// The source has no thread: the device polls its connection (Poll) from the
// thread that runs it, just before each block falls due, and what has come
// is handed over then (a fragment is a block: 512 bytes).  The list is
// asked for on the calling thread, with a main loop of its own, bounded.
#include "backend/pulse/app_capture.h"

#include "core/codepage.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace winshim::pulse {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the server may take to answer.
constexpr milliseconds kAnswer{3000};
// A server that went away is looked for this often.
constexpr pa_usec_t kRetryUs = 500000;
// While the application plays nothing, silence goes out as time passes, at
// most this much at once.
constexpr pa_usec_t kSilenceMostUs = 100000;
// A fragment: one block of the program's (512 bytes), so that the server
// wakes us once a block.
constexpr uint32_t kFragmentBytes = 512;
constexpr DWORD kAllFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 |
                              WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                              WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name `app:` knows a stream's application by.
std::string AppName(const pa_proplist *p) {
    const char *name = pa_proplist_gets(p, PA_PROP_APPLICATION_NAME);
    if (name && *name) return name;
    const char *binary = pa_proplist_gets(p, PA_PROP_APPLICATION_PROCESS_BINARY);
    return binary ? binary : "";
}

bool IsApp(const pa_proplist *p, const std::string &lower) {
    for (const char *key : {PA_PROP_APPLICATION_NAME, PA_PROP_APPLICATION_PROCESS_BINARY}) {
        const char *v = pa_proplist_gets(p, key);
        if (v && Lower(v) == lower) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The list, on the calling thread.

std::vector<std::string> List(std::string *why) {
    const Clock::time_point deadline = Clock::now() + kAnswer;
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return {};
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Korvane");
    struct Listed {
        std::vector<std::string> names;
        bool done = false;
    } listed;
    auto turn = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        return left > 0 && pa_mainloop_prepare(loop, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop) >= 0 &&
               pa_mainloop_dispatch(loop) >= 0;
    };
    bool ready = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || !turn()) break;
        }
    }
    if (ready) {
        pa_operation *op = pa_context_get_sink_input_info_list(
            context,
            [](pa_context *, const pa_sink_input_info *i, int eol, void *data) {
                auto *l = static_cast<Listed *>(data);
                if (eol) {
                    l->done = true;
                    return;
                }
                if (!i) return;
                const std::string name = AppName(i->proplist);
                if (!name.empty() && std::find(l->names.begin(), l->names.end(), name) == l->names.end())
                    l->names.push_back(name);
            },
            &listed);
        while (op && !listed.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING && turn()) {
        }
        if (op) {
            if (!listed.done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }
    if (why) *why = ready ? "" : "no PulseAudio or PipeWire sound server answered";
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (!listed.done) listed.names.clear();
    return listed.names;
}

// ---------------------------------------------------------------------------
// The source.

class AppSource final : public winmm::Source {
public:
    explicit AppSource(const std::string &name) : name_(name), lower_(Lower(name)) {
        caps_.name = Utf8ToAnsi(name);
        if (caps_.name.size() > MAXPNAMELEN - 1) caps_.name.resize(MAXPNAMELEN - 1);
        caps_.channels = 2;
        caps_.formats = kAllFormats;
        caps_.version = 0x0100;
    }
    ~AppSource() override { Close(); }

    winmm::Caps Capabilities() override { return caps_; }

    bool Supports(const WAVEFORMATEX &f) override {
        return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
               (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
               f.nSamplesPerSec <= 192000;
    }

    MMRESULT Open(const WAVEFORMATEX &f, winmm::Sink *sink) override {
        if (loop_) return MMSYSERR_ALLOCATED;
        if (!Supports(f)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;
        format_ = f;
        sink_ = sink;
        spec_.format = f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec_.channels = static_cast<uint8_t>(f.nChannels);
        spec_.rate = f.nSamplesPerSec;
        silence_.assign(pa_usec_to_bytes(kSilenceMostUs, &spec_), f.wBitsPerSample == 8 ? 0x80 : 0);
        loop_ = pa_mainloop_new();
        if (!loop_) return MMSYSERR_NOMEM;
        Connect();
        // Ready within the bound, or the device cannot open.
        const Clock::time_point deadline = Clock::now() + kAnswer;
        while (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || !Turn(deadline)) {
                Close();
                return MMSYSERR_NODRIVER;
            }
        }
        return MMSYSERR_NOERROR;
    }

    void Close() override {
        if (!loop_) return;
        closing_ = true;
        DropStream();
        DropContext();
        pa_mainloop_free(loop_);
        loop_ = nullptr;
        closing_ = false;
        absent_ = false;
        quiet_since_ = 0;
    }

    bool Polled() const override { return true; }

    // What the server has sent, without waiting; silence for the time that
    // passed while the application plays nothing; a server that went away
    // looked for again now and then.
    void Poll() override {
        if (!loop_) return;
        const pa_usec_t now = pa_rtclock_now();
        if (!context_ && now >= retry_at_) Connect();
        while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
        }
        const bool ready = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (!ready || stream_) {
            quiet_since_ = 0;
            return;
        }
        if (quiet_since_ == 0) quiet_since_ = now;
        quiet_since_ = std::max(quiet_since_, now - std::min(now, kSilenceMostUs));
        const size_t bytes = pa_usec_to_bytes(now - quiet_since_, &spec_);
        if (bytes == 0) return;
        sink_->Deliver(silence_.data(), std::min(bytes, silence_.size()));
        quiet_since_ += pa_bytes_to_usec(bytes, &spec_);
    }

private:
    // One turn of the loop, waiting at most until the deadline.
    bool Turn(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        return left > 0 && pa_mainloop_prepare(loop_, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
               pa_mainloop_dispatch(loop_) >= 0;
    }

    // Everything below runs inside Open, Poll or Close.
    void Connect() {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Korvane");
        if (!context_) return;
        pa_context_set_state_callback(
            context_, [](pa_context *, void *self) { static_cast<AppSource *>(self)->StateChanged(); }, this);
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
                static_cast<AppSource *>(self)->Scan();
            },
            this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) DropContext();
    }

    void DropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    void StateChanged() {
        if (!context_ || closing_) return;
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            pa_operation *op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
            if (op) pa_operation_unref(op);
            Scan();
            if (absent_) {
                absent_ = false;
                sink_->Restored();
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went away: waited for, and looked for again.
            DropStream();
            DropContext();
            if (!absent_) {
                absent_ = true;
                sink_->Suspended();
            }
            retry_at_ = pa_rtclock_now() + kRetryUs;
        }
    }

    // The application's streams as the server has them now: the one
    // recorded stays while it plays; else the newest is taken.
    void Scan() {
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
        pa_operation *op = pa_context_get_sink_input_info_list(
            context_,
            [](pa_context *, const pa_sink_input_info *i, int eol, void *data) {
                auto *self = static_cast<AppSource *>(data);
                if (!eol) {
                    if (i && IsApp(i->proplist, self->lower_)) self->scanned_.push_back({i->index, i->sink});
                    return;
                }
                self->Choose();
            },
            this);
        if (op) pa_operation_unref(op);
    }

    void Choose() {
        std::vector<std::pair<uint32_t, uint32_t>> list = std::move(scanned_);
        scanned_.clear();
        if (stream_ && std::find(list.begin(), list.end(), std::make_pair(input_, sink_index_)) != list.end()) return;
        DropStream();
        if (list.empty()) return;
        const auto [input, sink] = list.back();
        input_ = input;
        sink_index_ = sink;
        pa_operation *op = pa_context_get_sink_info_by_index(
            context_, sink,
            [](pa_context *, const pa_sink_info *i, int eol, void *data) {
                if (eol || !i) return;
                static_cast<AppSource *>(data)->Record(i->index, i->monitor_source_name);
            },
            this);
        if (op) pa_operation_unref(op);
    }

    // Records the monitor of sink `sink`, limited to stream input_.
    void Record(uint32_t sink, const char *monitor) {
        if (!monitor || stream_ || sink != sink_index_) return;
        pa_stream *s = pa_stream_new(context_, "Korvane", &spec_, nullptr);
        if (!s) return;
        pa_stream_set_monitor_stream(s, input_);
        pa_stream_set_read_callback(
            s, [](pa_stream *, size_t, void *self) { static_cast<AppSource *>(self)->Read(); }, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s, monitor, &attr, flags) < 0) {
            pa_stream_unref(s);
            return;
        }
        stream_ = s;
    }

    void Read() {
        if (!stream_) return;
        while (pa_stream_readable_size(stream_) > 0) {
            const void *data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(stream_, &data, &n) < 0) return;
            if (n == 0) return;
            if (data) {
                sink_->Deliver(static_cast<const uint8_t *>(data), n);
            } else {
                for (size_t left = n; left > 0;) {  // a hole: silence
                    const size_t step = std::min(left, silence_.size());
                    sink_->Deliver(silence_.data(), step);
                    left -= step;
                }
            }
            pa_stream_drop(stream_);
        }
    }

    void DropStream() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        quiet_since_ = 0;
    }

    const std::string name_;
    const std::string lower_;
    winmm::Caps caps_;
    WAVEFORMATEX format_{};
    winmm::Sink *sink_ = nullptr;
    pa_sample_spec spec_{};
    std::vector<uint8_t> silence_;

    pa_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    uint32_t input_ = PA_INVALID_INDEX;                   // the sink input recorded
    uint32_t sink_index_ = PA_INVALID_INDEX;              // the sink it plays into
    std::vector<std::pair<uint32_t, uint32_t>> scanned_;  // (sink input, sink) of a scan under way
    pa_usec_t quiet_since_ = 0;                           // silence has gone out up to here
    pa_usec_t retry_at_ = 0;
    bool absent_ = false;  // the server went away
    bool closing_ = false;
};

}  // namespace

std::unique_ptr<winmm::Source> MakeAppSource(const std::string &name, std::string *error) {
    if (error) error->clear();
    if (name.empty()) {
        if (error) *error = "app: needs the name of an application (korvane --list-apps lists those playing)";
        return nullptr;
    }
    std::string why;
    List(&why);  // is a server there to ask?
    if (!why.empty()) {
        if (error) *error = "'app:" + name + "': " + why;
        return nullptr;
    }
    return std::make_unique<AppSource>(name);
}

std::vector<std::string> ListPlayingApps(std::string *why) { return List(why); }

}  // namespace winshim::pulse
