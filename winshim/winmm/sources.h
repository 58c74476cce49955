// The sources device 0 can record from, chosen once at start-up by
// WINSHIM_WAVEIN, and the one that is installed behind device 0.
//
//   demo           the built-in test signal (source_demo.cpp)
//   blocks:PATH    raw bytes, each recording takes the next block of them
//                  (source_blocks.cpp)
//   file:PATH      a sound file played in a loop, or a stream of one
//                  (source_file.cpp)
//   pcm:PATH[@RATE:BITS:CHANNELS]
//                  raw PCM from a FIFO or a file (source_file.cpp)
//   default, monitor, device:NAME, app:NAME
//                  live capture, from the factory the capture backend
//                  registers; without one, `default` records the demo
//                  signal instead and says so on stderr
//   none           no device at all
#pragma once

#include "winmm/sound_file.h"
#include "winmm/source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winshim::winmm {

// Every WAVE_FORMAT_* bit, 0x001 … 0x800.
inline constexpr DWORD kAllWaveFormats = 0xFFF;

// The rates the platform's own paced sources (demo, blocks) record at.
inline constexpr DWORD kMinPacedRate = 1000;
inline constexpr DWORD kMaxPacedRate = 384000;
inline bool PacedRateOk(const WAVEFORMATEX &format) {
    return format.nSamplesPerSec >= kMinPacedRate && format.nSamplesPerSec <= kMaxPacedRate;
}

// Builds the source a WINSHIM_WAVEIN value names.  Three outcomes:
//   a source                          the value names one and it can be used;
//   nullptr with *error empty         `none`: the system has no device;
//   nullptr with *error one line      the value is malformed, or its file
//                                     cannot be used ("PATH: reason").
// *error is cleared first.  Files (blocks:, file:) are read here, so that a
// bad one stops the process before the program starts.
// *made_as, when given, gets the value of what was made: `value` itself,
// or `demo` where `default` fell back to the demo signal.
std::unique_ptr<Source> MakeSource(const std::string &value, std::string *error, std::string *made_as = nullptr);

// The WINSHIM_WAVEIN value of the source behind device 0 ("" when the one
// installed was not made from a value, as in tests).
const std::string &InstalledValue();
void SetInstalledValue(const std::string &value);

// Moves device 0 to the source `value` names, at once, without the program
// knowing: an open device keeps the format it was opened with (the new
// source mixes or doubles the channels as needed), and reports the new
// source's name from now on.  False with *error one line when the source
// cannot be made or opened in that format (nothing changes then), or when
// it is live and the clock is virtual.
bool SwitchSource(const std::string &value, std::string *error);

// The sources the window menu offers (listen.cpp): the microphone and
// what the speakers play, each capture device, each application playing
// now, and the demo signal while it is in use; the one in use checked.
struct ListenChoice {
    enum class Group { Main, Device, Application };
    Group group = Group::Main;
    std::string text;   // as the menu shows it (the program's code page)
    std::string value;  // as WINSHIM_WAVEIN names it
    bool enabled = true;
    bool checked = false;
};
std::vector<ListenChoice> ListenChoices();
// Who lists the names behind `device:` and `app:` (the capture backend):
// empty, with *why one line, when there is no sound server to ask.
using NameLister = std::vector<std::string> (*)(std::string *why);
void RegisterDeviceLister(NameLister list);
void RegisterApplicationLister(NameLister list);

// Live capture sources, built by the capture backend for `default`,
// `monitor`, `device:NAME` and `app:NAME`, given the whole WINSHIM_WAVEIN
// value.  The
// factory returns nullptr with *error set when it cannot give that source;
// for `default` only, nullptr with *error empty means that the system has no
// capture device, and MakeSource falls back to the demo signal, saying so on
// stderr.  Registering again replaces the factory; nullptr removes it.
using LiveSourceFactory = std::unique_ptr<Source> (*)(const std::string &value, std::string *error);
void RegisterLiveSourceFactory(LiveSourceFactory make);

// The `file:PATH` source (source_file.cpp): a paced source looping a
// seekable file, a live one for a stream ("-" is standard input).
// nullptr and *error "PATH: reason" when it cannot be read.
std::unique_ptr<Source> MakeFileSource(const std::string &path, std::string *error);
// The `pcm:PATH` source: the same for headerless PCM in `format`; a stream
// goes at its writer's pace.
std::unique_ptr<Source> MakePcmSource(const std::string &path, const RawFormat &format, std::string *error);
// The same sources over a sound file already open: paced when it is
// seekable, live (in real time) when not.  `name` is what the device
// reports (cut to 31 characters).
std::unique_ptr<Source> MakeSoundSource(std::unique_ptr<SoundFile> file, const std::string &name);
// Reads the `@RATE:BITS:CHANNELS` of a pcm: value (without the '@'):
// RATE 1000 to 768000, BITS 16, 32 or f32, CHANNELS 1 to 8.  False with
// *error one line when it is malformed.
bool ParsePcmFormat(const std::string &text, RawFormat *format, std::string *error);

// The built-in test signal: a 20-second loop of sweeps, chords, beats, noise
// bursts and level ramps, different in the left and the right channel, with
// short silences between the parts.  Deterministic: every opening starts the
// loop again and records the same bytes at the same times.
std::unique_ptr<Source> MakeDemoSource();

// Raw blocks read from a file now; nullptr and *error "PATH: reason" when it
// cannot be read.  An empty file is accepted: no recording ever completes.
std::unique_ptr<Source> MakeBlocksSource(const std::string &path, std::string *error);
// The same over bytes already in memory.
std::unique_ptr<Source> MakeBlocksSource(std::vector<uint8_t> bytes);

}  // namespace winshim::winmm
