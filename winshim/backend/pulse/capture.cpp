// Capture through the PulseAudio protocol, polled by the device.  See
// capture.h.
#include "backend/pulse/capture.h"

#include "backend/capture_value.h"
#include "backend/pulse/connection.h"
#include "backend/pulse/record.h"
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

// A server that went away is connected to again this often.
constexpr pa_usec_t kRetryUs = 250000;
using Kind = backend::CaptureKind;

std::string CapsName(const std::string &utf8) {
    std::string name = Utf8ToAnsi(utf8);
    if (name.size() > MAXPNAMELEN - 1) name.resize(MAXPNAMELEN - 1);
    return name;
}

class PulseSource final : public winmm::Source {
public:
    PulseSource(Kind kind, std::string wanted)
        : kind_(kind), wanted_(std::move(wanted)), conn_([this] { ContextChanged(); }, [this] { Resolve(); }) {
        caps_.channels = 2;
        caps_.formats = kRecordFormats;
        caps_.version = static_cast<MMVERSION>(PA_MAJOR << 8 | PA_MINOR);
    }
    ~PulseSource() override { Close(); }

    // Connects and finds what to record, waiting at most kAnswer.  False
    // when no server answers (*answered false) or it has no such input.
    bool Begin(bool *answered, std::string *error) {
        if (!conn_.Start()) return false;
        const Clock::time_point deadline = Clock::now() + kAnswer;
        conn_.Connect();
        if (!conn_.WaitReady(deadline)) {
            *answered = false;
            return false;
        }
        *answered = true;
        while (!resolved_ && conn_.Turn(deadline)) {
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

    bool Supports(const WAVEFORMATEX &f) override { return RecordSupports(f); }

    MMRESULT Open(const WAVEFORMATEX &f, winmm::Sink *sink) override {
        if (sink_) return MMSYSERR_ALLOCATED;
        if (!Supports(f)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;
        conn_.Iterate();
        if (!conn_.Ready() || target_.empty()) return MMSYSERR_NODRIVER;
        spec_ = RecordSpec(f);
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

    // What the server has sent, without waiting, to the sink; a server
    // that went away is connected to again now and then.
    void Poll() override {
        conn_.ConnectWhenDue();
        conn_.Iterate();
        if (stream_ && sink_) reader_.Pass(stream_, spec_.format == PA_SAMPLE_U8 ? 0x80 : 0, sink_);
    }

private:
    void ContextChanged() {
        const pa_context_state_t state = pa_context_get_state(conn_.context());
        if (state == PA_CONTEXT_READY) {
            conn_.Subscribe(static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK));
            Resolve();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went away.
            DropStream();
            conn_.Drop(kRetryUs);
            Away();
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
        if (!conn_.Ready()) return;
        pa_operation *op = nullptr;
        if (kind_ == Kind::kNamed) {
            op = pa_context_get_source_info_list(
                conn_.context(),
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
                conn_.context(),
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
        if (!conn_.Ready() || target_.empty() || stream_) return;
        const auto flags = kind_ == Kind::kDefault ? PA_STREAM_NOFLAGS : PA_STREAM_DONT_MOVE;
        const char *device = kind_ == Kind::kDefault ? nullptr : target_.c_str();
        stream_ = NewRecordStream(conn_.context(), spec_, device, flags);
        if (!stream_) return;
        pa_stream_set_state_callback(
            stream_, [](pa_stream *, void *self) { static_cast<PulseSource *>(self)->StreamChanged(); }, this);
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

    void DropStream() {
        reader_.Reset();
        if (!stream_) return;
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

    Connection conn_;
    pa_stream *stream_ = nullptr;
    RecordReader reader_;
    std::string target_;  // the source recorded (its name), empty: none
    std::string found_;   // a scan under way
    int found_channels_ = 0;
    bool resolved_ = false;
    bool absent_ = false;  // the sink was told it is away
};

}  // namespace

std::unique_ptr<winmm::Source> MakeCaptureSource(const std::string &value, std::string *error) {
    error->clear();
    Kind kind;
    std::string wanted;
    if (!backend::ParseCaptureValue(value, &kind, &wanted, error)) return nullptr;
    auto source = std::make_unique<PulseSource>(kind, wanted);
    bool answered = false;
    if (!source->Begin(&answered, error)) {
        if (!answered) error->clear();
        return nullptr;
    }
    return source;
}

}  // namespace winshim::pulse
