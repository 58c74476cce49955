// What one application plays, alone, through the sound server's PulseAudio
// protocol (PulseAudio, and PipeWire through its PulseAudio service):
// `app:NAME`, and the list of the applications playing now.
//
// An application is known by its playback streams: those whose
// application.name or application.process.binary is NAME, compared without
// regard to case.  The source records, for each such stream, the monitor of
// the sink it plays into limited to that stream (a monitor stream of a sink
// input), so that a call or a game playing meanwhile is not heard, and
// mixes them into one: all the application plays.  It follows the
// application's streams as they start, stop and move to another sink; while
// the application plays nothing the input is silence, in real time.  When
// the server goes away the sink is Suspended, and recording goes on once it
// is back (looked for every 500 ms).  The source has no thread of its own:
// the device polls it (Source::Poll) from the thread that runs it.
#pragma once

#include "winmm/source.h"

#include <memory>
#include <string>
#include <vector>

namespace winshim::pulse {

// The `app:NAME` source, given the name after `app:`.  nullptr with *error
// one line when no server speaking the protocol answers within 3 s.  The
// application need not be playing yet.
std::unique_ptr<winmm::Source> MakeAppSource(const std::string &name, std::string *error);

// The applications playing now, one name each as `app:` takes it (the
// stream's application.name, else its binary), each once, in the server's
// order.  Empty when none plays; when no server answers, empty with *why
// (when given) saying so in one line.
std::vector<std::string> ListPlayingApps(std::string *why = nullptr);

}  // namespace winshim::pulse
