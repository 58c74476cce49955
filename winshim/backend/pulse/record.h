// What the record streams of the sound server's sources share: the formats
// a device on them can be opened in, the stream's sample spec, a fragment a
// block, and handing what has come to the device.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "winmm/source.h"

namespace winshim::pulse {

// Every standard format: the server converts to what the device asks.
constexpr DWORD kRecordFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 |
                                 WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                                 WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;

// PCM, 1 or 2 channels of 8 or 16 bits, 1000 to 192000 frames a second.
bool RecordSupports(const WAVEFORMATEX &f);
// The stream's samples for a device opened in `f` (RecordSupports).
pa_sample_spec RecordSpec(const WAVEFORMATEX &f);

// A stream on `c` recording `device` (nullptr: the server's default
// input) in `spec`, connecting, with a fragment of one block of the
// program's (512 bytes), latency adjusted to it, so that the server hands
// over what has come once a block.  `monitor_of` other than
// PA_INVALID_INDEX limits a monitor to that sink input.  nullptr when the
// server refuses.  The caller reads it through a RecordReader, sets any
// callbacks (they are called from the loop's turns only) and unrefs it.
pa_stream *NewRecordStream(pa_context *c, const pa_sample_spec &spec, const char *device, pa_stream_flags_t flags,
                           uint32_t monitor_of = PA_INVALID_INDEX);

// Hands what a record stream has brought to the sink, once a poll and in
// one piece: the server sends a fragment each time its source posts one
// (a sink rendering every millisecond or two posts twenty to a block), and
// each costs the library a round of its own; taken all at once, after the
// loop has run, the fragments' releases go back to the server together,
// with one wake of it instead of one each.
//
// What the sink has no room for waits here, and while it does nothing
// more is taken from the stream: the stream's own queue holds the rest, as
// a full pipe holds a writer.  So a source that hands over seconds at a
// time (one driven by a coarse timer) is held back, not cut.
class RecordReader {
public:
    // A new stream, or none: what waited is let go.
    void Reset();
    // Takes what `s` holds now (a hole in it as silence, `quiet` bytes)
    // and offers it to `sink`, without waiting.
    void Pass(pa_stream *s, uint8_t quiet, winmm::Sink *sink);
    // Bytes taken from the stream that the sink has not taken yet.
    size_t Waiting() const { return bytes_.size() - from_; }

private:
    std::vector<uint8_t> bytes_;
    size_t from_ = 0;  // bytes_ before it have gone to the sink
};

}  // namespace winshim::pulse
