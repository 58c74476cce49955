// The source behind device 0 while a sound file is rendered to a video: the
// file played once, from its first frame to its last, paced by the virtual
// clock, with the file's own sound handed on as it is decoded so that the
// video gets it unchanged.
//
// A seekable file and a stream (a pipe, a FIFO, standard input) are read
// alike, only forward: a stream as fast as its writer gives it.  Before the
// first frame and after the last the device records silence; the file is
// never looped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "winmm/source.h"

namespace winshim::winmm {

class RenderSource : public Source {
public:
    // The file's own sound: its rate, and its channels as kept (1 or 2).
    virtual uint32_t FileRate() const = 0;
    virtual unsigned FileChannels() const = 0;
    // Whether its samples are wider than 16 bits (a lossless copy keeps 24).
    virtual bool Wide() const = 0;
    // Frames the header promises; -1 for a stream, whose length is not known
    // until it ends.  Only a guide (for the progress line): a file may end early.
    virtual int64_t HeaderFrames() const = 0;

    // Every frame decoded, in order, interleaved in FileChannels() channels
    // with values in [-1, 1]: set before the device opens.
    using Tap = std::function<void(const float *frames, size_t count)>;
    virtual void SetTap(Tap tap) = 0;

    // Whether the file holds more than `frames` frames: decodes ahead (and
    // taps) as far as that takes.
    virtual bool HoldsMoreThan(int64_t frames) = 0;
    // Decodes the rest of the file, for the tap.  Afterwards Ended().
    virtual void ReadToEnd() = 0;
    virtual bool Ended() const = 0;
    // Frames decoded so far; the file's length once Ended().
    virtual int64_t FramesRead() const = 0;

    // When recording first started (platform clock, microseconds), which is
    // when the file's first frame is recorded, and the format the device was
    // opened with; false before that.
    virtual bool Started(uint64_t *at_us, WAVEFORMATEX *format) const = 0;
};

// The source for a `file:PATH` or `pcm:PATH[@RATE:BITS:CHANNELS]` value;
// nullptr with *error one line for any other value, or a file that cannot
// be read ("PATH: reason").
std::unique_ptr<RenderSource> MakeRenderSource(const std::string &value, std::string *error);

}  // namespace winshim::winmm
