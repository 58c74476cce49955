#include "winmm/sources.h"

#include <cstdio>

#include "core/clock.h"
#include "core/program_name.h"
#include "winmm/device.h"

namespace winshim::winmm {

namespace {

std::unique_ptr<Source> g_source;
std::string g_value;
// While this is null, "default" becomes the demo signal and the other live kinds are refused.
LiveSourceFactory g_live = nullptr;

// Writes `rest` only on a match. A string shorter than the prefix compares unequal.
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
                 "%s: %s: showing the built-in demo signal, not a microphone "
                 "(%s --list-devices lists the devices WINSHIM_WAVEIN can choose)\n",
                 program_name::Get().c_str(), why, program_name::Get().c_str());
    return MakeDemoSource();
}

// Accepts digits only, so a sign or space fails. The nine-character cap keeps n at or below
// 999999999, which rules out overflow, but also refuses longer zero-padded numbers.
bool Number(const std::string &s, uint64_t most, uint64_t *v) {
    if (s.empty() || s.size() > 9) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    *v = n;
    return n <= most;
}

}  // namespace

bool ParsePcmFormat(const std::string &text, RawFormat *format, std::string *error) {
    const size_t a = text.find(':');
    // For "44100:16:2", a is 5 and b is 8. With no first colon b is npos too, so one test below
    // catches both cases.
    const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) {
        *error = "'" + text + "' is not RATE:BITS:CHANNELS (for example 44100:16:2)";
        return false;
    }
    const std::string rate = text.substr(0, a), bits = text.substr(a + 1, b - a - 1), channels = text.substr(b + 1);
    uint64_t r = 0, c = 0;
    if (!Number(rate, kMaxFileRate, &r) || r < 1000) {
        *error = "rate '" + rate + "' is not a whole number of frames a second from 1000 to " +
                 std::to_string(kMaxFileRate);
        return false;
    }
    // Filled in locally so that the caller's format stays untouched when a later field fails.
    RawFormat f;
    f.rate = static_cast<uint32_t>(r);
    if (bits == "16") {
        f.bits = 16;
    } else if (bits == "32") {
        f.bits = 32;
    } else if (bits == "f32") {
        // Zero bits marks the f32 format.
        f.bits = 0;
    } else {
        *error = "bits '" + bits + "' is not 16, 32 or f32";
        return false;
    }
    if (!Number(channels, 8, &c) || c < 1) {
        *error = "channels '" + channels + "' is not 1 to 8";
        return false;
    }
    f.channels = static_cast<unsigned>(c);
    *format = f;
    return true;
}

void InstallSource(std::unique_ptr<Source> source) {
    CloseAllDevices();  // no device may go on using the old one
    g_source = std::move(source);
    g_value.clear();
}

const std::string &InstalledValue() { return g_value; }
void SetInstalledValue(const std::string &value) { g_value = value; }

bool SwitchSource(const std::string &value, std::string *error) {
    std::string made_as;
    std::unique_ptr<Source> next = MakeSource(value, error, &made_as);
    if (!next) {
        if (error->empty()) *error = "'" + value + "' is no device to record from";
        return false;
    }
    if (!next->Paced() && clock::IsVirtual()) {
        *error = value + " is live and cannot follow the virtual time of a script on the headless screen";
        return false;
    }
    if (Device *device = OpenDevice0()) {
        const MMRESULT r = device->Rebind(next.get());
        if (r != MMSYSERR_NOERROR) {
            *error = "cannot record from " + value + " in the format the device was opened with (error " +
                     std::to_string(r) + ")";
            return false;
        }
    }
    g_source = std::move(next);  // the old one is closed and no device uses it
    g_value = made_as;
    return true;
}

// The pointer is borrowed: null when nothing is installed, and dangling after the next
// InstallSource.
Source *InstalledSource() { return g_source.get(); }

void RegisterLiveSourceFactory(LiveSourceFactory make) { g_live = make; }

std::unique_ptr<Source> MakeSource(const std::string &value, std::string *error, std::string *made_as) {
    error->clear();
    if (made_as) *made_as = value;
    std::string rest;
    if (value == "none") return nullptr;
    if (value == "demo") return MakeDemoSource();
    if (StartsWith(value, "blocks:", &rest)) {
        if (rest.empty()) return Fail(error, "blocks: needs the path of a file");
        return MakeBlocksSource(rest, error);
    }
    if (StartsWith(value, "file:", &rest)) {
        if (rest.empty()) return Fail(error, "file: needs the path of a sound file (or - for standard input)");
        return MakeFileSource(rest, error);
    }
    if (StartsWith(value, "pcm:", &rest)) {
        RawFormat format;
        // The format follows the last '@' when it reads as one, so that a
        // path may hold an '@' of its own.
        const size_t at = rest.rfind('@');
        if (at != std::string::npos) {
            std::string why;
            RawFormat given;
            if (ParsePcmFormat(rest.substr(at + 1), &given, &why)) {
                format = given;
                rest.resize(at);
            } else if (rest.find(':', at) != std::string::npos) {
                return Fail(error, "pcm: " + why);
            }
        }
        if (rest.empty()) return Fail(error, "pcm: needs the path of a FIFO or file (pcm:PATH@RATE:BITS:CHANNELS)");
        return MakePcmSource(rest, format, error);
    }
    const bool device = StartsWith(value, "device:", &rest);
    if (device && rest.empty()) {
        return Fail(error, "device: needs a device name (" + program_name::Get() + " --list-devices prints them)");
    }
    const bool app = StartsWith(value, "app:", &rest);
    if (app && rest.empty()) {
        return Fail(error, "app: needs the name of an application (" + program_name::Get() +
                               " --list-apps prints those playing now)");
    }
    if (value == "default" || value == "monitor" || device || app) {
        if (!g_live) {
            if (value == "default") {
                if (made_as) *made_as = "demo";
                return DemoInstead("this build cannot capture live sound");
            }
            return Fail(error, "'" + value + "': live capture is not available in this build");
        }
        std::unique_ptr<Source> source = g_live(value, error);
        if (!source && value == "default") {
            // The live side's reason (a server that does not answer, …), or none.
            const std::string why = error->empty() ? "no capture device found" : *error;
            error->clear();
            if (made_as) *made_as = "demo";
            return DemoInstead(why.c_str());
        }
        if (!source && error->empty()) *error = "'" + value + "': no such capture device";
        return source;
    }
    return Fail(error, "'" + value +
                           "' is not one of default, monitor, device:NAME, app:NAME, file:PATH, pcm:PATH, blocks:PATH, "
                           "demo, none");
}

}  // namespace winshim::winmm
