// The render back end (--render=OUT): a virtual screen like the headless
// one, whose clock it drives itself, a frame of the video at a time, and
// whose main window's client area it writes into a video file together with
// the sound file the program records.
//
// Time.  Virtual time 0 is when recording starts, the moment the file's
// first frame is recorded.  Frame n of the video shows the window as it is
// at n / fps plus one block's duration (512 bytes at the format the device
// was opened with), worked out exactly from n each time and rounded up to
// the clock's microsecond, so nothing drifts however long the file: the
// state at that moment includes every block done by then and drawn, as a
// script's `shot` after a `wait` to the same moment would take it.  The
// video has ceil(length × fps) frames, length being the file's frames over
// its rate.
//
// The file.  OUT is written under a hidden name beside it and renamed over
// it once whole.  A signal ends the process at once (the program is never
// asked), with 130 or 143, and the partial file is removed as it ends.
#pragma once

#include <string>

#include "backend/backend.h"
#include "winmm/render_source.h"

namespace winshim::render {

struct Options {
    std::string out;  // OUT
    int fps = 60;     // 1 to 240
    int scale = 2;    // 1 to 4
    bool lossless = false;
    // Where the encoder module is installed, relative to the executable's
    // folder or absolute (one beside the executable comes first).
    std::string module_dir;
};

// Start-up: checks OUT (its ending, its directory) and the options, loads
// the encoder module, and makes the file the video is written into beside
// it.  False with *error
// one line when they cannot be used (the host then ends with status 2,
// and nothing is left behind).  `source` is what device 0 records from; it
// outlives the render.
bool Prepare(const Options &options, winmm::RenderSource *source, std::string *error);

extern const backend::Backend kBackend;

// After WinMain: 0 when OUT was written whole; otherwise the partial file
// is removed, a line on stderr says why, and the status is 1.
int Finish();

}  // namespace winshim::render
