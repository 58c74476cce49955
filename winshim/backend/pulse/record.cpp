// The sources' record streams.  See record.h.
#include "backend/pulse/record.h"

namespace winshim::pulse {
namespace {

// One block of the program's.
constexpr uint32_t kFragmentBytes = 512;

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

void ReadStream(pa_stream *s, const std::function<void(const uint8_t *data, size_t n)> &deliver) {
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        deliver(static_cast<const uint8_t *>(data), n);
        pa_stream_drop(s);
    }
}

}  // namespace winshim::pulse
