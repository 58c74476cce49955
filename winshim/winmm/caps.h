// What device 0 reports to waveInGetDevCapsA: the source's own values,
// overridden field by field by WINSHIM_WAVEIN_CAPS.
#pragma once

#include "winmm/source.h"

#include <optional>
#include <string>

namespace winshim::winmm {

struct CapsOverride {
    std::optional<std::string> name;     // name=TEXT (reported cut to 31 characters)
    std::optional<MMVERSION> version;    // version=0xHHHH
    std::optional<DWORD> formats;        // formats=0xHHH, WAVE_FORMAT_* bits only
    std::optional<WORD> channels;        // channels=N, any count a device could report
};

// Parses comma-separated name=TEXT, version=0xHHHH, formats=0xHHH,
// channels=N, any subset in any order, each at most once; "" overrides
// nothing.  TEXT is everything up to the next comma.  On a malformed value
// returns false with *error one line saying what is wrong; *out is then left
// empty.
bool ParseCapsOverride(const std::string &text, CapsOverride *out, std::string *error);

// The override waveInGetDevCapsA applies from now on (the settings set it
// once at start-up; an empty override restores the source's values).
void SetCapsOverride(const CapsOverride &caps);

// `caps` with the current override applied.
Caps ApplyCapsOverride(Caps caps);

}  // namespace winshim::winmm
