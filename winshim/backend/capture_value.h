// What a capture backend is asked to record, read from the input's value:
// `default` (the default input), `monitor` (the monitor of the default
// output) or `device:NAME` (the input named NAME).  One reading for every
// backend, so that all take and refuse the same values alike.
#pragma once

#include <string>

namespace winshim::backend {

enum class CaptureKind { kDefault, kMonitor, kNamed };

// *kind, and for `device:NAME` *name (else empty).  False with *error (when
// given) one line where `value` is none of the three.
bool ParseCaptureValue(const std::string &value, CaptureKind *kind, std::string *name, std::string *error);

}  // namespace winshim::backend
