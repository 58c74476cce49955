// Capture through the PulseAudio protocol, polled by the device.  See
// capture.h.
#include "backend/pulse/capture.h"

#include "core/codepage.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace winshim::pulse {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kAnswer{3000};
// A server that went away is connected to again this often.
constexpr pa_usec_t kRetryUs = 250000;
// One block of the program's: the server hands a fragment over when it is
// full, once a block.
constexpr uint32_t kFragmentBytes = 512;
constexpr DWORD kAllFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 |
                              WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                              WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
constexpr char kDevicePrefix[] = "device:";

enum class Kind { kDefault, kMonitor, kNamed };

std::string CapsName(const std::string &utf8) {
    std::string name = Utf8ToAnsi(utf8);
    if (name.size() > MAXPNAMELEN - 1) name.resize(MAXPNAMELEN - 1);
    return name;
}

class PulseSource final : public winmm::Source {
public:
    PulseSource(Kind kind, std::string wanted) : kind_(kind), wanted_(std::move(wanted)) {
        caps_.channels = 2;
        caps_.formats = kAllFormats;
        caps_.version = static_cast<MMVERSION>(PA_MAJOR << 8 | PA_MINOR);
    }
    ~PulseSource() override {
        Close();
        DropContext();
        if (loop_) pa_mainloop_free(loop_);
    }

    // Connects and finds what to record, waiting at most kAnswer.  False
    // when no server answers (*answered false) or it has no such input.
    bool Begin(bool *answered, std::string *error) {
        loop_ = pa_mainloop_new();
        if (!loop_) return false;
        const Clock::time_point deadline = Clock::now() + kAnswer;
        Connect();
        while (context_ && pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || !Turn(deadline)) {
                *answered = false;
                return false;
            }
        }
        if (!context_) return false;
        *answered = true;
        while (!resolved_ && Turn(deadline)) {
        }
        if (!resolved_ || target_.empty()) {
            switch (kind_) {
            case Kind::kDefault: *error = ""; break;  // no capture device: the demo instead
            case Kind::kMonitor: *error = "the sound server has no default output to monitor"; break;
            case Kind::kNamed:
                *error = "no capture device is named \"" + wanted_ + "\" (korvane --list-devices lists them)";
                break;
            }
            return false;
        }
        return true;
    }

    winmm::Caps Capabilities() override {
        std::lock_guard<std::mutex> hold(caps_mu_);
        return caps_;
    }

    bool Supports(const WAVEFORMATEX &f) override {
        return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
               (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
               f.nSamplesPerSec <= 192000;
    }

    MMRESULT Open(const WAVEFORMATEX &f, winmm::Sink *sink) override {
        if (sink_) return MMSYSERR_ALLOCATED;
        if (!Supports(f)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;
        Iterate();
        if (!Ready() || target_.empty()) return MMSYSERR_NODRIVER;
        spec_.format = f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec_.channels = static_cast<uint8_t>(f.nChannels);
        spec_.rate = f.nSamplesPerSec;
        sink_ = sink;
        absent_ = false;
        Record();
        if (!stream_) {
            sink_ = nullptr;
            return MMSYSERR_NODRIVER;
        }
        return MMSYSERR_NOERROR;
    }

    void Close() override {
        DropStream();
        sink_ = nullptr;
    }

    bool Polled() const override { return true; }

    // What the server has sent, without waiting; a server that went away
    // is connected to again now and then.
    void Poll() override {
        if (!context_ && pa_rtclock_now() >= retry_at_) Connect();
        Iterate();
    }

private:
    bool Ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    void Iterate() {
        if (!loop_) return;
        while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
        }
    }

    // One turn of the loop, waiting at most until the deadline.
    bool Turn(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        return left > 0 && pa_mainloop_prepare(loop_, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
               pa_mainloop_dispatch(loop_) >= 0;
    }

    void Connect() {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Korvane");
        if (!context_) return;
        pa_context_set_state_callback(
            context_, [](pa_context *, void *self) { static_cast<PulseSource *>(self)->ContextChanged(); }, this);
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
                static_cast<PulseSource *>(self)->Resolve();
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

    void ContextChanged() {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            const auto mask = static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
            if (pa_operation *op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
            Resolve();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went away.
            DropStream();
            DropContext();
            Away();
            retry_at_ = pa_rtclock_now() + kRetryUs;
        }
    }

    // Nothing to record for now: a named input is lost, the others wait.
    void Away() {
        if (!sink_ || absent_) return;
        absent_ = true;
        if (kind_ == Kind::kNamed)
            sink_->Lost();
        else
            sink_->Suspended();
    }

    // Finds what to record now (the server's answers come in later turns)
    // and records it, if a device is open and it is not recorded already.
    void Resolve() {
        if (!Ready()) return;
        pa_operation *op = nullptr;
        if (kind_ == Kind::kNamed) {
            op = pa_context_get_source_info_list(
                context_,
                [](pa_context *, const pa_source_info *i, int eol, void *data) {
                    auto *self = static_cast<PulseSource *>(data);
                    if (!eol) {
                        if (i && i->description && self->wanted_ == i->description) {
                            self->found_ = i->name;
                            self->found_channels_ = i->sample_spec.channels;
                        }
                        return;
                    }
                    self->Resolved(self->found_, self->wanted_, self->found_channels_);
                },
                this);
            found_.clear();
        } else {
            op = pa_context_get_server_info(
                context_,
                [](pa_context *c, const pa_server_info *i, void *data) {
                    auto *self = static_cast<PulseSource *>(data);
                    if (!i) return self->Resolved("", "", 0);
                    if (self->kind_ == Kind::kDefault) {
                        self->Describe(c, i->default_source_name ? i->default_source_name : "");
                        return;
                    }
                    const char *sink = i->default_sink_name ? i->default_sink_name : "";
                    pa_operation *next = pa_context_get_sink_info_by_name(
                        c, sink,
                        [](pa_context *c2, const pa_sink_info *s, int eol, void *d) {
                            auto *me = static_cast<PulseSource *>(d);
                            if (eol < 0) return me->Resolved("", "", 0);
                            if (eol || !s) return;
                            me->Describe(c2, s->monitor_source_name ? s->monitor_source_name : "");
                        },
                        self);
                    if (next) pa_operation_unref(next);
                },
                this);
        }
        if (op) pa_operation_unref(op);
    }

    // The description of source `name`, then Resolved.
    void Describe(pa_context *c, const std::string &name) {
        if (name.empty()) return Resolved("", "", 0);
        pa_operation *op = pa_context_get_source_info_by_name(
            c, name.c_str(),
            [](pa_context *, const pa_source_info *i, int eol, void *data) {
                auto *self = static_cast<PulseSource *>(data);
                if (eol < 0) return self->Resolved("", "", 0);
                if (eol || !i) return;
                self->Resolved(i->name, i->description ? i->description : i->name, i->sample_spec.channels);
            },
            this);
        if (op) pa_operation_unref(op);
    }

    void Resolved(const std::string &name, const std::string &description, int channels) {
        resolved_ = true;
        if (!name.empty()) {
            std::lock_guard<std::mutex> hold(caps_mu_);
            caps_.name = CapsName(description);
            caps_.channels = channels == 1 ? 1 : 2;
        }
        const bool changed = name != target_;
        target_ = name;
        if (!sink_) return;
        if (name.empty()) {
            DropStream();
            Away();
            return;
        }
        // `default` follows the server's default as the server moves the
        // stream; the others are opened anew where they changed.
        if (stream_ && (kind_ == Kind::kDefault || !changed)) return;
        DropStream();
        Record();
    }

    // A record stream of target_ for the sink, a fragment a block.
    void Record() {
        if (!Ready() || target_.empty() || stream_) return;
        pa_stream *s = pa_stream_new(context_, "Korvane", &spec_, nullptr);
        if (!s) return;
        pa_stream_set_read_callback(
            s, [](pa_stream *, size_t, void *self) { static_cast<PulseSource *>(self)->Read(); }, this);
        pa_stream_set_state_callback(
            s, [](pa_stream *, void *self) { static_cast<PulseSource *>(self)->StreamChanged(); }, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        auto flags = PA_STREAM_ADJUST_LATENCY;
        if (kind_ != Kind::kDefault) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        const char *device = kind_ == Kind::kDefault ? nullptr : target_.c_str();
        if (pa_stream_connect_record(s, device, &attr, flags) < 0) {
            pa_stream_unref(s);
            return;
        }
        stream_ = s;
    }

    void StreamChanged() {
        if (!stream_) return;
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY && absent_ && sink_) {
            absent_ = false;
            sink_->Restored();
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // The input went away under the stream (the server lives on).
            DropStream();
            target_.clear();
            Away();
            Resolve();
        }
    }

    void Read() {
        if (!stream_ || !sink_) return;
        while (pa_stream_readable_size(stream_) > 0) {
            const void *data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(stream_, &data, &n) < 0 || n == 0) return;
            if (data) {
                sink_->Deliver(static_cast<const uint8_t *>(data), n);
            } else {  // a hole: silence
                std::vector<uint8_t> quiet(n, spec_.format == PA_SAMPLE_U8 ? 0x80 : 0);
                sink_->Deliver(quiet.data(), n);
            }
            pa_stream_drop(stream_);
        }
    }

    void DropStream() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    const Kind kind_;
    const std::string wanted_;
    std::mutex caps_mu_;  // Capabilities may be asked on another thread than Poll's
    winmm::Caps caps_;
    pa_sample_spec spec_{};
    winmm::Sink *sink_ = nullptr;  // while a device is open

    pa_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    std::string target_;  // the source recorded (its name), empty: none
    std::string found_;   // a scan under way
    int found_channels_ = 0;
    bool resolved_ = false;
    bool absent_ = false;  // the sink was told it is away
    pa_usec_t retry_at_ = 0;
};

}  // namespace

std::unique_ptr<winmm::Source> MakeCaptureSource(const std::string &value, std::string *error) {
    error->clear();
    Kind kind;
    std::string wanted;
    if (value == "default") {
        kind = Kind::kDefault;
    } else if (value == "monitor") {
        kind = Kind::kMonitor;
    } else if (value.rfind(kDevicePrefix, 0) == 0 && value.size() > sizeof kDevicePrefix - 1) {
        kind = Kind::kNamed;
        wanted = value.substr(sizeof kDevicePrefix - 1);
    } else {
        *error = "\"" + value + "\" is not default, monitor or device:NAME";
        return nullptr;
    }
    auto source = std::make_unique<PulseSource>(kind, wanted);
    bool answered = false;
    if (!source->Begin(&answered, error)) {
        if (!answered) error->clear();
        return nullptr;
    }
    return source;
}

}  // namespace winshim::pulse
