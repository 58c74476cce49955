// Capture from the sound server through its PulseAudio protocol (PulseAudio,
// and PipeWire through its PulseAudio service): `default`, `monitor` and
// `device:NAME`, with a record stream whose fragment is one block (512
// bytes), latency adjusted to it.
//
// The source has no thread: the device polls its connection (Poll) from the
// thread that runs it, just before each block falls due, so that a block
// costs that thread its one wake and no other thread wakes at all.  What
// has come is handed to the device, which records it at the stream's rate.
//
//   `default`      the server's default input, followed as the server
//                  moves the stream; the capabilities name the input
//                  recorded now.
//   `monitor`      the monitor of the server's default output, followed
//                  when the default output changes.
//   `device:NAME`  the input whose description is NAME (as
//                  `--list-devices` prints it).
// A server that goes away is waited for (Suspended) and connected to again
// every 250 ms; a named input that goes away is Lost until one of that
// name is there again.
#pragma once

#include "winmm/source.h"

#include <memory>
#include <string>

namespace winshim::pulse {

// nullptr with *error empty when no server speaking the protocol answers
// (the caller then tries another way); nullptr with *error one line when
// the server answers but has no such input (or `value` is none of the
// three).
std::unique_ptr<winmm::Source> MakeCaptureSource(const std::string &value, std::string *error);

}  // namespace winshim::pulse
