#include "winmm/sources.h"

#include <cstdio>

#include "core/program_name.h"
#include "winmm/device.h"

namespace winshim::winmm {

namespace {

std::unique_ptr<Source> g_source;
LiveSourceFactory g_live = nullptr;

bool StartsWith(const std::string &s, const char *prefix, std::string *rest) {
    const std::string p = prefix;
    if (s.compare(0, p.size(), p) != 0) return false;
    *rest = s.substr(p.size());
    return true;
}

std::unique_ptr<Source> Fail(std::string *error, const std::string &why) {
    *error = why;
    return nullptr;
}

// `default` records the demo signal where there is nothing live to record,
// and says so, so that nobody takes the pictures for their microphone.
std::unique_ptr<Source> DemoInstead(const char *why) {
    std::fprintf(stderr,
                 "winshim: %s: showing the built-in demo signal, not a microphone "
                 "(%s --list-devices lists the devices WINSHIM_WAVEIN can choose)\n",
                 why, program_name::Get().c_str());
    return MakeDemoSource();
}

}  // namespace

void InstallSource(std::unique_ptr<Source> source) {
    CloseAllDevices();  // no device may go on using the old one
    g_source = std::move(source);
}

Source *InstalledSource() { return g_source.get(); }

void RegisterLiveSourceFactory(LiveSourceFactory make) { g_live = make; }

std::unique_ptr<Source> MakeSource(const std::string &value, std::string *error) {
    error->clear();
    std::string rest;
    if (value == "none") return nullptr;
    if (value == "demo") return MakeDemoSource();
    if (StartsWith(value, "blocks:", &rest)) {
        if (rest.empty()) return Fail(error, "blocks: needs the path of a file");
        return MakeBlocksSource(rest, error);
    }
    if (StartsWith(value, "file:", &rest)) {
        if (rest.empty()) return Fail(error, "file: needs the path of a WAV file");
        return MakeFileSource(rest, error);
    }
    const bool device = StartsWith(value, "device:", &rest);
    if (device && rest.empty()) {
        return Fail(error, "device: needs a device name (" + program_name::Get() + " --list-devices prints them)");
    }
    if (value == "default" || value == "monitor" || device) {
        if (!g_live) {
            if (value == "default") return DemoInstead("this build cannot capture live sound");
            return Fail(error, "'" + value + "': live capture is not available in this build");
        }
        std::unique_ptr<Source> source = g_live(value, error);
        if (!source && value == "default") {
            // The live side's reason (a server that does not answer, …), or none.
            const std::string why = error->empty() ? "no capture device found" : *error;
            error->clear();
            return DemoInstead(why.c_str());
        }
        if (!source && error->empty()) *error = "'" + value + "': no such capture device";
        return source;
    }
    return Fail(error, "'" + value + "' is not one of default, monitor, device:NAME, file:PATH, blocks:PATH, demo, none");
}

}  // namespace winshim::winmm
