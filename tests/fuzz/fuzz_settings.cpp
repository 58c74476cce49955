// Any text as the value of one of the platform's settings: byte 0 picks the
// variable, the rest up to the first NUL is its value (as the environment
// would hold it).  The value is read as the process entry reads it
// (ReadSettings, then MakeSource for WINSHIM_WAVEIN and StartBackend for
// WINSHIM_VIDEO): refused with one printable line that names the variable,
// or accepted with values in their ranges.  WINSHIM_SCRIPT is the script
// reader's (fuzz_script); file: and blocks: values are read no further than
// the settings, since they name files (sound files have fuzz_sound_file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "host/settings.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

const char *const kVariables[] = {"WINSHIM_TRACE",  "WINSHIM_TRACE_FILE", "WINSHIM_WAVEIN", "WINSHIM_WAVEIN_CAPS",
                                  "WINSHIM_SCALE",  "WINSHIM_FAULTS",     "WINSHIM_VIDEO"};
constexpr size_t kCount = sizeof kVariables / sizeof kVariables[0];

const char *g_name;
std::string g_value;

const char *Lookup(const char *name) { return std::strcmp(name, g_name) == 0 ? g_value.c_str() : nullptr; }

[[noreturn]] void Die(const char *what, const std::string &detail) {
    std::fprintf(stderr, "fuzz_settings: %s: %s: [%s]\n", g_name, what, detail.c_str());
    std::abort();
}

// What the process entry prints: one line of printable text naming the variable.
void CheckRefusal(const std::string &refusal) {
    const std::string message = host::OneLine(refusal);
    if (message.rfind(g_name, 0) != 0) Die("the message does not start with the variable", message);
    const char after = message.size() > std::strlen(g_name) ? message[std::strlen(g_name)] : '\0';
    if (after != ':' && after != '=') Die("the variable is not followed by ':' or '='", message);
    for (char c : message) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) Die("the message is not one printable line", message);
    }
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    g_name = kVariables[data[0] % kCount];
    g_value.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    g_value.resize(std::strlen(g_value.c_str()));

    std::string error;
    if (std::strcmp(g_name, "WINSHIM_VIDEO") == 0) {
        if (!backend::StartBackend(g_value.c_str(), &error)) {
            CheckRefusal(error);
            return 0;
        }
        backend::StopBackend();
        return 0;
    }

    host::Settings settings;
    if (!host::ReadSettings(Lookup, &settings, &error)) {
        CheckRefusal(error);
        return 0;
    }
    if (settings.scale < 0 || settings.scale > 4) Die("a scale out of range", g_value);
    for (const faults::Rule &rule : settings.faults) {
        if (rule.name.empty() || rule.first == 0) Die("a fault rule without a name or call", g_value);
    }
    if (std::strcmp(g_name, "WINSHIM_WAVEIN") == 0 && !StartsWith(settings.wavein, "file:") &&
        !StartsWith(settings.wavein, "blocks:")) {
        std::unique_ptr<winmm::Source> source = winmm::MakeSource(settings.wavein, &error);
        if (!source && !error.empty()) CheckRefusal("WINSHIM_WAVEIN: " + error);
    }
    return 0;
}
