// What the record streams of the sound server's sources share: the formats
// a device on them can be opened in, the stream's sample spec, a fragment a
// block, and reading what has come.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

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
// server refuses.  The caller sets the callbacks (they are called from the
// loop's turns only) and unrefs the stream.
pa_stream *NewRecordStream(pa_context *c, const pa_sample_spec &spec, const char *device, pa_stream_flags_t flags,
                           uint32_t monitor_of = PA_INVALID_INDEX);

// Hands what `s` holds now to `deliver`, a fragment at a time, without
// waiting.  A hole in the stream comes as `data` nullptr, `n` its bytes.
void ReadStream(pa_stream *s, const std::function<void(const uint8_t *data, size_t n)> &deliver);

}  // namespace winshim::pulse
