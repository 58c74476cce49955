// The platform's settings, read once from the environment at start-up and
// handed to the subsystems as plain values.
#pragma once

#include <string>
#include <vector>

#include "core/faults.h"
#include "winmm/caps.h"

namespace winshim::host {

struct Settings {
    unsigned trace_mask = 0;       // WINSHIM_TRACE
    std::string trace_file;        // WINSHIM_TRACE_FILE, empty for stderr
    std::string bench_file;        // WINSHIM_BENCH, empty for none
    std::vector<faults::Rule> faults;  // WINSHIM_FAULTS
    std::string wavein = "default";    // WINSHIM_WAVEIN, checked when its source is made
    winmm::CapsOverride caps;          // WINSHIM_WAVEIN_CAPS
    int scale = 1;                     // WINSHIM_SCALE: 1 to 4, 0 for auto
};

// Reads the settings through `get` (getenv in the host, a table in tests).
// A malformed value gives false and `error` names the variable and what is
// wrong, as one line.
using EnvLookup = const char *(*)(const char *name);
bool ReadSettings(EnvLookup get, Settings *out, std::string *error);

// A refused setting's message as the process entry prints it: the values
// come from the environment and may hold control characters, which would
// break the one line, so every one of them shows as \xNN; and a message
// longer than kOneLineMax bytes (a value nobody shortened) is cut there.
constexpr size_t kOneLineMax = 300;
std::string OneLine(std::string message);

// Parses a WINSHIM_TRACE value: comma-separated gdi, user, winmm, mem, all.
bool ParseTraceMask(const std::string &text, unsigned *mask, std::string *error);

}  // namespace winshim::host
