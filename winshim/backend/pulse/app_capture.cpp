// `app:NAME` and the applications playing now.  See app_capture.h.
//
// The source has no thread: the device polls its connection (Poll) from the
// thread that runs it, just before each block falls due, and what has come
// is handed over then (a fragment is a block: 512 bytes).  Each of the
// application's streams is recorded through a monitor stream of its own,
// and what they bring is mixed into one (StreamMix).  The list is
// asked for on the calling thread, with a main loop of its own, bounded.
#include "backend/pulse/app_capture.h"

#include "backend/pulse/connection.h"
#include "backend/pulse/record.h"
#include "backend/pulse/stream_mix.h"
#include "core/codepage.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace winshim::pulse {
namespace {

using Clock = std::chrono::steady_clock;

// A server that went away is looked for this often.
constexpr pa_usec_t kRetryUs = 500000;
// While the application plays nothing, silence goes out as time passes, at
// most this much at once.
constexpr pa_usec_t kSilenceMostUs = 100000;
// A stream of the application's that has held the mix back this long no
// longer does (one stalled stream cannot stop the others).
constexpr pa_usec_t kStallUs = 100000;
// What a pass takes from one stream at most: far more than comes between
// two blocks; the rest stays in the stream's queue.
constexpr size_t kTakeMost = 256 * 1024;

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
    Connection conn(nullptr, nullptr);
    if (!conn.Start()) return {};
    struct Listed {
        std::vector<std::string> names;
        bool done = false;
    } listed;
    conn.Connect();
    const bool ready = conn.WaitReady(deadline);
    if (ready) {
        pa_operation *op = pa_context_get_sink_input_info_list(
            conn.context(),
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
        while (op && !listed.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING && conn.Turn(deadline)) {
        }
        if (op) {
            if (!listed.done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }
    if (why) *why = ready ? "" : "no PulseAudio or PipeWire sound server answered";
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
        caps_.formats = kRecordFormats;
        caps_.version = 0x0100;
    }
    ~AppSource() override { Close(); }

    winmm::Caps Capabilities() override { return caps_; }

    bool Supports(const WAVEFORMATEX &f) override { return RecordSupports(f); }

    MMRESULT Open(const WAVEFORMATEX &f, winmm::Sink *sink) override {
        if (conn_) return MMSYSERR_ALLOCATED;
        if (!Supports(f)) return WAVERR_BADFORMAT;
        if (!sink) return MMSYSERR_INVALPARAM;
        format_ = f;
        sink_ = sink;
        spec_ = RecordSpec(f);
        silence_.assign(pa_usec_to_bytes(kSilenceMostUs, &spec_), f.wBitsPerSample == 8 ? 0x80 : 0);
        mix_ = std::make_unique<StreamMix>(f.wBitsPerSample, pa_frame_size(&spec_), kStallUs);
        // Everything the connection calls back runs inside Open, Poll or Close.
        conn_ = std::make_unique<Connection>([this] { StateChanged(); }, [this] { Scan(); });
        if (!conn_->Start()) {
            conn_.reset();
            return MMSYSERR_NOMEM;
        }
        conn_->Connect();
        // Ready within the bound, or the device cannot open.
        if (!conn_->WaitReady(Clock::now() + kAnswer)) {
            Close();
            return MMSYSERR_NODRIVER;
        }
        return MMSYSERR_NOERROR;
    }

    void Close() override {
        if (!conn_) return;
        closing_ = true;
        DropStreams();
        conn_.reset();
        closing_ = false;
        absent_ = false;
        quiet_since_ = 0;
    }

    bool Polled() const override { return true; }

    // What the server has sent, without waiting, mixed; silence for the
    // time that passed while the application plays nothing; a server that
    // went away looked for again now and then.
    void Poll() override {
        if (!conn_) return;
        const pa_usec_t now = pa_rtclock_now();
        conn_->ConnectWhenDue();
        conn_->Iterate();
        Pass();
        if (!conn_->Ready() || Playing()) {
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
    // A stream of the application's, and the monitor stream recording it.
    struct Member {
        uint32_t sink = PA_INVALID_INDEX;  // the sink it plays into
        bool corked = false;
        pa_stream *stream = nullptr;
    };
    struct Scanned {
        uint32_t input, sink;
        bool corked;
    };

    // Takes what every monitor stream holds now into the mix, and offers
    // the mix to the device, once a poll and in one piece.  What the
    // device has no room for waits here, and while it does nothing more is
    // taken from the streams: their own queues hold the rest.
    void Pass() {
        if (Waiting() == 0) {
            out_.clear();
            from_ = 0;
            for (auto &[input, m] : members_) {
                if (!m.stream) continue;
                while (mix_->Pending(input) < kTakeMost) {
                    const void *data = nullptr;
                    size_t n = 0;
                    if (pa_stream_peek(m.stream, &data, &n) < 0 || n == 0) break;
                    // (a hole, data nullptr, goes in as silence)
                    mix_->Push(input, static_cast<const uint8_t *>(data), n);
                    pa_stream_drop(m.stream);
                }
            }
            mix_->Mix(&out_, pa_rtclock_now());
        }
        if (Waiting() == 0) return;
        from_ += sink_->Offer(out_.data() + from_, Waiting());
    }
    size_t Waiting() const { return out_.size() - from_; }

    // Whether a stream of the application's plays now (its sound, once the
    // server sends it, is what goes out); else silence does.
    bool Playing() const {
        return std::any_of(members_.begin(), members_.end(), [](const auto &m) { return !m.second.corked; });
    }

    // Everything below runs inside Open, Poll or Close.
    void StateChanged() {
        if (!conn_ || !conn_->context() || closing_) return;
        const pa_context_state_t state = pa_context_get_state(conn_->context());
        if (state == PA_CONTEXT_READY) {
            conn_->Subscribe(PA_SUBSCRIPTION_MASK_SINK_INPUT);
            Scan();
            if (absent_) {
                absent_ = false;
                sink_->Restored();
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went away: waited for, and looked for again.
            DropStreams();
            conn_->Drop(kRetryUs);
            if (!absent_) {
                absent_ = true;
                sink_->Suspended();
            }
        }
    }

    // The application's streams as the server has them now.
    void Scan() {
        if (!conn_ || !conn_->Ready()) return;
        pa_operation *op = pa_context_get_sink_input_info_list(
            conn_->context(),
            [](pa_context *, const pa_sink_input_info *i, int eol, void *data) {
                auto *self = static_cast<AppSource *>(data);
                if (!eol) {
                    if (i && IsApp(i->proplist, self->lower_))
                        self->scanned_.push_back({i->index, i->sink, i->corked != 0});
                    return;
                }
                self->Follow();
            },
            this);
        if (op) pa_operation_unref(op);
    }

    // Each of the application's streams recorded, each once: those gone
    // are let go, those moved to another sink recorded there, new ones
    // recorded from the mix's position on; a paused one holds nothing back.
    void Follow() {
        std::vector<Scanned> list = std::move(scanned_);
        scanned_.clear();
        for (auto it = members_.begin(); it != members_.end();) {
            const auto found = std::find_if(list.begin(), list.end(), [&](const Scanned &s) {
                return s.input == it->first && s.sink == it->second.sink;
            });
            if (found != list.end()) {
                ++it;
                continue;
            }
            Disconnect(&it->second);
            mix_->Remove(it->first);
            it = members_.erase(it);
        }
        std::vector<uint32_t> sinks;
        for (const Scanned &s : list) {
            auto [it, added] = members_.try_emplace(s.input);
            it->second.corked = s.corked;
            mix_->Add(s.input);
            mix_->SetCounted(s.input, !s.corked);
            if (!added) continue;
            it->second.sink = s.sink;
            if (std::find(sinks.begin(), sinks.end(), s.sink) == sinks.end()) sinks.push_back(s.sink);
        }
        for (uint32_t sink : sinks) {
            pa_operation *op = pa_context_get_sink_info_by_index(
                conn_->context(), sink,
                [](pa_context *, const pa_sink_info *i, int eol, void *data) {
                    if (eol || !i) return;
                    static_cast<AppSource *>(data)->Record(i->index, i->monitor_source_name);
                },
                this);
            if (op) pa_operation_unref(op);
        }
    }

    // Records the monitor of sink `sink` for each stream of the
    // application's playing there that is not recorded yet.
    void Record(uint32_t sink, const char *monitor) {
        if (!monitor) return;
        for (auto &[input, m] : members_)
            if (m.sink == sink && !m.stream)
                m.stream = NewRecordStream(conn_->context(), spec_, monitor, PA_STREAM_DONT_MOVE, input);
    }

    static void Disconnect(Member *m) {
        if (!m->stream) return;
        pa_stream_disconnect(m->stream);
        pa_stream_unref(m->stream);
        m->stream = nullptr;
    }

    void DropStreams() {
        out_.clear();
        from_ = 0;
        for (auto &[input, m] : members_) Disconnect(&m);
        members_.clear();
        if (mix_) mix_->Clear();
        quiet_since_ = 0;
    }

    const std::string name_;
    const std::string lower_;
    winmm::Caps caps_;
    WAVEFORMATEX format_{};
    winmm::Sink *sink_ = nullptr;
    pa_sample_spec spec_{};
    std::vector<uint8_t> silence_;

    std::unique_ptr<Connection> conn_;    // while a device is open
    std::map<uint32_t, Member> members_;  // by sink input
    std::unique_ptr<StreamMix> mix_;      // theirs, into one
    std::vector<uint8_t> out_;            // mixed, offered to the device
    size_t from_ = 0;                     // out_ before it has gone to the device
    std::vector<Scanned> scanned_;        // of a scan under way
    pa_usec_t quiet_since_ = 0;           // silence has gone out up to here
    bool absent_ = false;                 // the server went away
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
