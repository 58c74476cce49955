// What the render back end and its encoder module say to each other.
//
// The video encoding (FFmpeg's libraries, module/) is a module of its own,
// render.so, loaded only when --render is given: every other run of the
// program maps none of those libraries.  The module's one exported
// function returns a table of the calls below; everything on the window
// system's side (the clock, the desktop, the sound file) stays in the
// executable, and the module gets only pictures as pixels, sound as
// samples and the settings.  It links nothing of winshim.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winshim::render {

enum class Container { Mp4, Matroska, WebM };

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

struct EncoderHandle;  // one open video, the module's own

// Why an open failed: one line, cut to fit.
struct EncoderError {
    char line[256];
};

struct EncoderModule {
    // kEncoderModuleVersion of the build that made the module: a module of
    // another build, whose table may differ, is refused.
    uint32_t version;
    // Opens the encoders and writes the container's header to `fd` (a new,
    // empty regular file, open to read too: an .mp4 is read back at the
    // end; it stays the caller's).  nullptr with *error set when that fails.
    EncoderHandle *(*Open)(int fd, const EncoderSettings *settings, EncoderError *error);
    // The next picture: width × height pixels at scale 1 (0x00RRGGBB, as
    // the window system keeps them), `stride` pixels a row; `changed`
    // false when it is the last one again.  False once something failed
    // (Error says what).
    bool (*AddPicture)(EncoderHandle *encoder, const uint32_t *pixels, int stride, bool changed);
    // The next `count` frames of sound, interleaved, values in [-1, 1].
    bool (*AddSound)(EncoderHandle *encoder, const float *frames, size_t count);
    // Drains the encoders and writes the container's end.  False on failure.
    bool (*Finish)(EncoderHandle *encoder);
    // Why the last call failed: one line, or "".
    const char *(*Error)(const EncoderHandle *encoder);
    EncoderTimes (*Times)(const EncoderHandle *encoder);
    // Frees it all (the descriptor stays open).
    void (*Close)(EncoderHandle *encoder);
};

// Raised whenever the table or the structures above change.
constexpr uint32_t kEncoderModuleVersion = 1;

// The module's one exported function, by name for dlsym.
constexpr const char *kEncoderModuleEntry = "winshim_render_encoder_module";
extern "C" const EncoderModule *winshim_render_encoder_module();
using EncoderModuleEntry = const EncoderModule *(*)();

}  // namespace winshim::render
