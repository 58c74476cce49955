// Live wave input through SDL2's audio capture: the system's default input,
// the monitor of the default output (what the speakers play), or a capture
// device by name.  Nothing else in winshim or the program sees SDL.
//
// Every call that talks to the sound server (starting SDL's audio, listing,
// opening, closing) runs on one helper thread and is waited for at most the
// audio timeout (3 s unless changed): a sound server that never answers
// (seen with PipeWire lacking its session manager) makes the call fail
// instead of hanging the program.  The helper thread is left to finish the
// call on its own; what it still needs stays alive until it does.
#pragma once

#include "winmm/source.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace winshim::sdl {

// A source for WINSHIM_WAVEIN's live forms:
//   `default`      the system's default capture device;
//   `monitor`      the monitor of the default output: among the capture
//                  devices named "Monitor of <output name>" (as PulseAudio,
//                  and PipeWire through its PulseAudio service, name them),
//                  the one of the default output, else the first one;
//   `device:NAME`  the capture device named exactly NAME, as
//                  ListCaptureDevices() gives it.
// The device is found when the source is made.  `default` follows the
// system's default input as the sound server moves the stream; `monitor`
// follows the default output itself: when that changes, or its monitor goes
// away and another output is the default, the new default's monitor records
// for the same sink (the capabilities then name it).  A named device that
// goes away is lost.
//
// SDL's audio driver is the user's where SDL_AUDIODRIVER names one; else
// pulseaudio, pipewire and alsa are tried in turn and the first that sees a
// capture device is used.
// Capabilities: the device's name in the program's code page (Utf8ToAnsi)
// cut to 31 bytes, 1 or 2 channels as the device records natively (2 where SDL
// cannot tell), every WAVE_FORMAT_ bit, and SDL's version as 0xMMmm.
// Returns nullptr and sets *error (one line) when `value` is none of these,
// or when the sound system cannot be started, does not answer in time or has
// no such device; for `default` a sound system that answers with no capture
// device at all leaves *error empty.  *error is cleared first.  Fits
// winmm::RegisterLiveSourceFactory.
//
// The source records in whatever format it is opened with (SDL converts
// rate, channels and sample format), delivering from SDL's audio thread in
// pieces of 512 frames.  Open, Start and Stop do not wait for a delivery in
// progress, but Close does (after it returns the sink hears nothing more),
// so Close must not be called while holding a lock that Sink::Deliver or
// Sink::Lost takes, nor from inside them.  When the device goes away (it
// is unplugged or the sound server stops) the sink's Lost() is called
// within about 100 ms, once; nothing is delivered after it.
std::unique_ptr<winmm::Source> MakeSdlCaptureSource(const std::string &value, std::string *error);

// The capture devices SDL sees, monitors included, one name each as
// `device:NAME` takes it (UTF-8, as they come); the system's default input
// first when SDL can tell which it is, the others in SDL's order.  Empty when
// there is no sound system, it does not answer in time or has no capture
// device; *why (when given) then says which, in one line.
std::vector<std::string> ListCaptureDevices(std::string *why = nullptr);

// How long a call waits for the sound server (3 s by default).  Tests make
// it short to see a silent server refused quickly.
void SetSdlAudioTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds SdlAudioTimeout();

}  // namespace winshim::sdl
