// The sources' record streams.  See record.h.
#include "backend/pulse/record.h"

namespace winshim::pulse {
namespace {

// One block of the program's.
constexpr uint32_t kFragmentBytes = 512;
// What a pass takes from the stream at most (the fragment that crosses it
// whole): far more than comes between two blocks.
constexpr size_t kTakeMost = 256 * 1024;

}  // namespace

bool RecordSupports(const WAVEFORMATEX &f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000;
}

pa_sample_spec RecordSpec(const WAVEFORMATEX &f) {
    pa_sample_spec spec{};
    spec.format = f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.channels = static_cast<uint8_t>(f.nChannels);
    spec.rate = f.nSamplesPerSec;
    return spec;
}

pa_stream *NewRecordStream(pa_context *c, const pa_sample_spec &spec, const char *device, pa_stream_flags_t flags,
                           uint32_t monitor_of) {
    pa_stream *s = pa_stream_new(c, "Korvane", &spec, nullptr);
    if (!s) return nullptr;
    if (monitor_of != PA_INVALID_INDEX) pa_stream_set_monitor_stream(s, monitor_of);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    const auto adjusted = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, device, &attr, adjusted) < 0) {
        pa_stream_unref(s);
        return nullptr;
    }
    return s;
}

void RecordReader::Reset() {
    bytes_.clear();
    from_ = 0;
}

void RecordReader::Pass(pa_stream *s, uint8_t quiet, winmm::Sink *sink) {
    if (Waiting() == 0) {
        Reset();
        // Each fragment is the library's to release, so it is copied out;
        // what lies beyond kTakeMost stays in the stream's queue.
        while (bytes_.size() < kTakeMost) {
            const void *data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
            if (data) {
                const auto *p = static_cast<const uint8_t *>(data);
                bytes_.insert(bytes_.end(), p, p + n);
            } else {
                bytes_.resize(bytes_.size() + n, quiet);  // a hole
            }
            pa_stream_drop(s);
        }
    }
    if (Waiting() == 0) return;
    from_ += sink->Offer(bytes_.data() + from_, Waiting());
}

}  // namespace winshim::pulse
