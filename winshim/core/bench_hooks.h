// Timestamps for the whole-program benchmarks in bench/, off unless
// WINSHIM_BENCH names a file when the process starts (the host opens it,
// Open).  Then these lines are written to it, times in CLOCK_MONOTONIC
// nanoseconds (what a launcher reads just before it execs the program),
// written out as each picture goes, so that a launcher can read them
// while the program runs:
//
//   first-present NS   the first picture of any window handed to the display
//   first-frame NS     the first one after the program took back a recorded
//                      block (it drew the block, then queued it again)
//   latency US NS      per block: from its last sample written into the
//                      block to the picture that shows it handed to the
//                      display, in microseconds; and when that was
//   unchanged 1 NS     per block whose picture changed no pixel, so that no
//                      picture showed it; and when it was drawn
// (The times let a launcher that knows when each byte came tell how long
// it took to be seen.)
//
//   render-cpu ...     once, when a render has written its file: the CPU
//                      time of the whole process and of the encoder's stages
//                      (convert, video, audio; mux is part of the last two)
//
// At most kMaxLines lines are written (hours of frames); later ones are
// dropped.  A write that fails ends the process with status 1 and one
// line.  Nothing else in winshim depends on these.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <string>

namespace winshim::bench {

constexpr uint64_t kMaxLines = 1000000;

// Creates or empties the file at `path` (never through a symbolic link) and
// turns the timestamps on.  False with *error one line naming the reason.
bool Open(const std::string &path, std::string *error);

// The device wrote the last byte of `header` (any thread).
void BlockDone(const WAVEHDR *header);
// The program queued `header` again: what it recorded has been drawn.
void BlockTaken(const WAVEHDR *header);
// The window system finished handing what changed to the back end;
// `presented` says whether any picture went.
void PresentsDone(bool presented);
// A line of its own (without the newline).
void Line(const char *text);

}  // namespace winshim::bench
