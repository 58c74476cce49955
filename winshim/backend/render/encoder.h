// The video file a render writes, through FFmpeg's libraries: the only code
// of winshim that sees them.  Pictures of the window's client area (0xRRGGBB
// pixels, as the window system keeps them) and the file's own sound go in;
// a container of one video and one sound stream comes out, written through
// a descriptor the caller opened.
//
//   .mp4    H.264 4:2:0 and AAC
//   .mkv    H.264 4:2:0 and FLAC, or (lossless) FFV1 RGB and FLAC
//   .webm   VP9 4:2:0 and Opus
//
// Colour: 4:2:0 pictures are BT.709, limited range, and say so.  Each
// pixel of the window becomes a scale × scale block, so at scale 2 and
// more every line of the window covers whole chroma samples and keeps its
// colour; at scale 1 a one-pixel red or blue line shares its chroma with
// its neighbours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace winshim::render {

enum class Container { Mp4, Matroska, WebM };

// The container OUT's ending names (".mp4", ".mkv", ".webm", any case);
// false for another.
bool ContainerFor(const std::string &path, Container *container);

struct EncoderSettings {
    Container container = Container::Matroska;
    bool lossless = false;  // FFV1 (Matroska only)
    int width = 0;          // the client area at scale 1
    int height = 0;
    int scale = 1;  // 1 to 4
    int fps = 60;
    uint32_t audio_rate = 44100;  // the file's own
    unsigned channels = 2;        // 1 or 2
    bool wide = false;            // samples of more than 16 bits: FLAC keeps 24
};

// Where the time went, in nanoseconds of the thread's CPU.
struct EncoderTimes {
    uint64_t convert = 0;  // scaling and colour conversion of the pictures
    uint64_t video = 0;    // the video encoder
    uint64_t audio = 0;    // resampling and the sound encoder
    uint64_t mux = 0;      // the container, and writing it
};

class Encoder {
public:
    // Opens the encoders and writes the container's header to `fd` (a new,
    // empty regular file; it stays the caller's).  nullptr with *error one
    // line when that fails.
    static std::unique_ptr<Encoder> Open(int fd, const EncoderSettings &settings, std::string *error);
    virtual ~Encoder() = default;

    // The next picture: width × height pixels at scale 1, `stride` pixels a
    // row; `changed` false when it is the last one again.  False once
    // something failed (Error says what).
    virtual bool AddPicture(const uint32_t *pixels, int stride, bool changed) = 0;
    // The next `count` frames of sound, interleaved, values in [-1, 1].
    virtual bool AddSound(const float *frames, size_t count) = 0;
    // Drains the encoders and writes the container's end.  False on failure.
    virtual bool Finish() = 0;
    virtual const std::string &Error() const = 0;
    virtual EncoderTimes Times() const = 0;
};

}  // namespace winshim::render
