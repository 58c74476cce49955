// The process entry: the platform reads its settings, opens the trace,
// arms the injected failures, installs the program's resources and the
// wave-input source, and then hands over to the program's WinMain.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/script.h"
#include "backend/signals.h"
#include "backend/sdl/audio_capture.h"
#include "backend/sdl/video.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/program_name.h"
#include "core/trace.h"
#include "host/choices.h"
#include "host/command_line.h"
#include "host/remembered.h"
#include "host/settings.h"
#include "resources/resources.h"
#include "user/menu_ui.h"
#include "winmm/caps.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

const char *Environment(const char *name) { return std::getenv(name); }
// The settings: the command line's options, else the environment.
const char *Lookup(const char *name) { return host::LookupWithCommandLine(name); }

int SettingError(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), host::OneLine(host::NameTheOption(what)).c_str());
    return 2;
}

// The program's name and version, as its build gives them.
#ifndef WINSHIM_PROGRAM_NAME
#define WINSHIM_PROGRAM_NAME "korvane"
#endif
#ifndef WINSHIM_PROGRAM_VERSION
#define WINSHIM_PROGRAM_VERSION "unknown"
#endif
#ifndef WINSHIM_DESKTOP_ID
#define WINSHIM_DESKTOP_ID WINSHIM_PROGRAM_NAME
#endif

// What the command line settles before anything starts: -1 to go on and
// run the program, else the exit status.
int CommandLineAction(const host::CommandLine &line) {
    switch (line.action) {
    case host::CommandLine::Action::Help:
        std::fputs(host::Usage(WINSHIM_PROGRAM_NAME).c_str(), stdout);
        return 0;
    case host::CommandLine::Action::Version:
        std::printf("%s %s\n", WINSHIM_PROGRAM_NAME, WINSHIM_PROGRAM_VERSION);
        return 0;
    case host::CommandLine::Action::Refuse:
        std::fprintf(stderr, "%s: %s\n%s", program_name::Get().c_str(), line.error.c_str(),
                     host::Usage(WINSHIM_PROGRAM_NAME).c_str());
        return 2;
    default:
        return -1;
    }
}

int ListDevices() {
    std::string why;
    const std::vector<std::string> names = sdl::ListCaptureDevices(&why);
    for (const std::string &name : names) std::printf("%s\n", name.c_str());
    if (names.empty()) {
        if (why.empty()) why = "no sound server answered, or it has no capture device";
        std::fprintf(stderr, "%s: no capture device found: %s\n", program_name::Get().c_str(),
                     host::OneLine(why).c_str());
    }
    return 0;
}

// Everything after the program name, as one command line (WinMain ignores it).
std::string CommandLine(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    // From here on SIGINT and SIGTERM end the process with 130 and 143
    // until the program has a window to close.
    backend::signals::Install();
    program_name::Set(argc > 0 ? argv[0] : nullptr);

    const host::CommandLine line = host::ReadCommandLine(argc, argv);
    if (int status = CommandLineAction(line); status >= 0) return status;
    host::SetCommandLineOverrides(line, Environment);

    host::Settings settings;
    std::string error;
    if (!host::ReadSettings(Lookup, &settings, &error)) return SettingError(error);

    winmm::RegisterLiveSourceFactory(sdl::MakeSdlCaptureSource);
    winmm::RegisterDeviceLister(sdl::ListCaptureDevices);
    if (line.action == host::CommandLine::Action::ListDevices) return ListDevices();

    std::FILE *trace_file = nullptr;
    if (!settings.trace_file.empty()) {
        trace_file = std::fopen(settings.trace_file.c_str(), "w");
        if (!trace_file) {
            return SettingError("WINSHIM_TRACE_FILE: cannot write '" + settings.trace_file + "': " + std::strerror(errno));
        }
        trace::SetSink(trace_file);
    }
    trace::SetMask(settings.trace_mask);

    // A script makes the headless screen's time virtual, so it is read
    // before the backend starts.
    if (const char *path = Lookup("WINSHIM_SCRIPT")) {
        backend::Script script;
        if (!backend::LoadScript(path, &script, &error)) return SettingError("WINSHIM_SCRIPT: " + error);
        sdl::SetSdlScript(script);
        headless::SetScript(std::move(script));
    }
    sdl::SetSdlAppIdentity(WINSHIM_PROGRAM_NAME, WINSHIM_DESKTOP_ID);
    backend::RegisterBackend(sdl::SdlVideoBackend());
    if (!backend::StartBackend(Lookup("WINSHIM_VIDEO"), &error)) return SettingError(error);

    // The choices remembered from the window menu, below the command line
    // and the environment; a run on the headless screen neither reads nor
    // writes them.
    const bool remember = std::string(backend::CurrentBackend()->name) != "headless" && !line.no_settings;
    host::Remembered remembered;
    host::ChoicesStart choices;
    choices.program = program_name::Get();
    if (remember) {
        choices.settings_path = host::RememberedPath(Environment, WINSHIM_PROGRAM_NAME);
        if (!choices.settings_path.empty()) {
            remembered = host::ReadRemembered(choices.settings_path, [](const std::string &why) {
                std::fprintf(stderr, "%s: %s (ignored)\n", program_name::Get().c_str(), host::OneLine(why).c_str());
            });
        }
    }
    const bool input_remembered = !Lookup("WINSHIM_WAVEIN") && remembered.input;
    if (input_remembered) settings.wavein = *remembered.input;
    if (!Lookup("WINSHIM_SCALE") && remembered.scale) settings.scale = *remembered.scale;
    sdl::SetSdlScale(settings.scale == 0 ? sdl::AutoScale() : settings.scale);

    std::string made_as;
    std::unique_ptr<winmm::Source> source = winmm::MakeSource(settings.wavein, &error, &made_as);
    if (!source && !error.empty() && input_remembered) {
        // A device remembered from an earlier run may be gone by now.
        std::fprintf(stderr, "%s: the remembered input %s cannot be used (%s): recording from default\n",
                     program_name::Get().c_str(), host::OneLine(settings.wavein).c_str(), host::OneLine(error).c_str());
        settings.wavein = "default";
        source = winmm::MakeSource(settings.wavein, &error, &made_as);
    }
    if (!source && !error.empty()) return SettingError("WINSHIM_WAVEIN: " + error);
    // A live source sets its own pace, which virtual time cannot follow.
    if (source && !source->Paced() && clock::IsVirtual()) {
        return SettingError("WINSHIM_WAVEIN: " + settings.wavein +
                            " is live and cannot follow the virtual time of a script on the headless screen");
    }
    winmm::SetCapsOverride(settings.caps);
    winmm::InstallSource(std::move(source));
    winmm::SetInstalledValue(made_as);

    choices.on_top = line.on_top == host::CommandLine::OnTop::Yes ||
                     (line.on_top == host::CommandLine::OnTop::Unsaid && remembered.on_top.value_or(false));
    choices.fullscreen = line.fullscreen;
    choices.scale = sdl::SdlScale();
    if (remembered.position) {
        choices.has_place = true;
        choices.place_x = remembered.position->x;
        choices.place_y = remembered.position->y;
    }
    host::StartChoices(choices);

    resources::Install(&winshim_program_resources);
    user::InstallFrame();
    user::InstallMenus();
    faults::Configure(settings.faults);

    std::string command_line = CommandLine(argc, argv);
    int result = WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, command_line.data(), SW_SHOWDEFAULT);
    host::RememberMainWindowPlace();
    backend::StopBackend();
    if (trace_file) std::fclose(trace_file);
    return result;
}
