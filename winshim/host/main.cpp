// The process entry: the platform reads its settings, opens the trace,
// arms the injected failures, installs the program's resources and the
// wave-input source, and then hands over to the program's WinMain.
#include <windows.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/render/render.h"
#include "backend/script.h"
#include "backend/signals.h"
#include "backend/pulse/app_capture.h"
#include "backend/pulse/capture.h"
#include "backend/sdl/audio_capture.h"
#include "backend/sdl/video.h"
#include "core/bench_hooks.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/faults.h"
#include "core/output_file.h"
#include "core/program_name.h"
#include "core/trace.h"
#include "host/choices.h"
#include "host/command_line.h"
#include "host/remembered.h"
#include "host/settings.h"
#include "host/standard_streams.h"
#include "resources/resources.h"
#include "resources/templates.h"
#include "user/menu_ui.h"
#include "winmm/caps.h"
#include "winmm/render_source.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

const char *Environment(const char *name) { return std::getenv(name); }
// The settings: the command line's options, else the environment.
const char *Lookup(const char *name) { return host::LookupWithCommandLine(name); }

// A setting refused: status 2.  But when what stopped it was the system
// running out of descriptors or memory (`os_error`), nothing in the
// setting is wrong: status 1.
int SettingError(const std::string &what, int os_error = 0) {
    std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), host::OneLine(host::NameTheOption(what)).c_str());
    return os_error == EMFILE || os_error == ENFILE || os_error == ENOMEM ? 1 : 2;
}

// The program's name and version, as its build gives them.
#ifndef WINSHIM_PROGRAM_NAME
#define WINSHIM_PROGRAM_NAME "korvane"
#endif
#ifndef WINSHIM_PROGRAM_VERSION
#define WINSHIM_PROGRAM_VERSION "unknown"
#endif
// Where the installed program keeps its modules, from its bin folder.
#ifndef WINSHIM_MODULE_DIR
#define WINSHIM_MODULE_DIR "../lib/" WINSHIM_PROGRAM_NAME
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
        return host::FinishStandardOutput(0);
    case host::CommandLine::Action::Version:
        std::printf("%s %s\n", WINSHIM_PROGRAM_NAME, WINSHIM_PROGRAM_VERSION);
        return host::FinishStandardOutput(0);
    case host::CommandLine::Action::Refuse:
        std::fprintf(stderr, "%s: %s\n%s", program_name::Get().c_str(), line.error.c_str(),
                     line.show_usage ? host::Usage(WINSHIM_PROGRAM_NAME).c_str() : "");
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
    return host::FinishStandardOutput(0);
}

// The applications playing now, one a line; nothing (and status 0) when none
// plays, one line on stderr when no server answers.
int ListApps() {
    std::string why;
    const std::vector<std::string> names = pulse::ListPlayingApps(&why);
    for (const std::string &name : names) std::printf("%s\n", name.c_str());
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), host::OneLine(why).c_str());
    return 0;
}

// The live sources: through the sound server's PulseAudio protocol where a
// server speaks it, else (ALSA, PipeWire without its PulseAudio service, or
// the driver the user chose in SDL_AUDIODRIVER) through SDL's capture.
std::unique_ptr<winmm::Source> MakeLiveSource(const std::string &value, std::string *error) {
    if (value.rfind("app:", 0) == 0) return pulse::MakeAppSource(value.substr(4), error);
    const char *driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || !*driver) {
        if (std::unique_ptr<winmm::Source> source = pulse::MakeCaptureSource(value, error)) return source;
        if (!error->empty()) return nullptr;
    }
    return sdl::MakeSdlCaptureSource(value, error);
}

// What the window menu's "Listen to" offers: the capture devices and the
// applications playing now.
std::vector<std::string> ListDeviceNames(std::string *why) { return sdl::ListCaptureDevices(why); }
std::vector<std::string> ListApplicationNames(std::string *why) { return pulse::ListPlayingApps(why); }

// Everything after the program name, as one command line (WinMain ignores it).
std::string CommandLine(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

// --mode=NAME: the item of the program's Mode menu it names, in any case,
// as the menu bar shows it without '&'; false with *error listing them.
bool FindMode(const std::string &name, std::string *item, std::string *error) {
    std::vector<std::string> items;
    for (size_t i = 0; i < winshim_program_resources.count && items.empty(); ++i) {
        const resources::Entry &e = winshim_program_resources.entries[i];
        resources::Menu menu;
        if (e.type != 4 /* RT_MENU */ || !resources::ParseMenu(e.data, e.size, &menu)) continue;
        for (const resources::MenuItem &popup : menu.items) {
            if (!popup.IsPopup() || user::PlainMenuText(popup.text) != "Mode") continue;
            for (const resources::MenuItem &m : popup.children) {
                if (!m.IsPopup() && !m.IsSeparator()) items.push_back(user::PlainMenuText(m.text));
            }
        }
    }
    std::string list;
    for (const std::string &m : items) {
        if (strcasecmp(m.c_str(), name.c_str()) == 0) {
            *item = m;
            return true;
        }
        list += (list.empty() ? "" : ", ") + m;
    }
    *error = "--mode: '" + name + "' is not a mode; the modes are " + (list.empty() ? "none" : list);
    return false;
}

// --render: the options as the renderer takes them; false with *error.
bool RenderOptions(const host::CommandLine &line, const host::Settings &settings, render::Options *options) {
    options->out = line.render;
    if (!line.fps.empty()) options->fps = std::atoi(line.fps.c_str());
    options->lossless = line.lossless;
    options->module_dir = WINSHIM_MODULE_DIR;
    // A scale that was asked for, else 2: 4:2:0 colour would smear
    // one-pixel lines at 1.  `auto` has no display to go by.
    const char *scale = Lookup("WINSHIM_SCALE");
    options->scale = scale && settings.scale > 0 ? settings.scale : 2;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    program_name::Set(argc > 0 ? argv[0] : nullptr);
    // Before anything opens a descriptor of its own.
    if (!host::GuardStandardDescriptors()) fatal::Exit("cannot open /dev/null: ", std::strerror(errno));
    fatal::InstallHandlers();
    // From here on SIGINT and SIGTERM end the process with 130 and 143
    // until the program has a window to close.
    if (std::string why; !backend::signals::Install(&why)) fatal::Exit(why.c_str());

    const host::CommandLine line = host::ReadCommandLine(argc, argv);
    if (int status = CommandLineAction(line); status >= 0) return status;
    host::SetCommandLineOverrides(line, Environment);

    host::Settings settings;
    std::string error;
    if (!host::ReadSettings(Lookup, &settings, &error)) return SettingError(error);

    winmm::RegisterLiveSourceFactory(MakeLiveSource);
    winmm::RegisterDeviceLister(ListDeviceNames);
    winmm::RegisterApplicationLister(ListApplicationNames);
    if (line.action == host::CommandLine::Action::ListDevices) return ListDevices();
    if (line.action == host::CommandLine::Action::ListApps) return ListApps();

    int trace_fd = 2;
    if (!settings.trace_file.empty()) {
        trace_fd = OpenOutputFile(settings.trace_file, &error);
        if (const int why = errno; trace_fd < 0) return SettingError("WINSHIM_TRACE_FILE: " + error, why);
    }
    if (settings.trace_mask != 0) {
        if (!trace::Buffer(trace_fd, trace_fd == 2 ? "the trace" : "WINSHIM_TRACE_FILE", &error)) {
            fatal::Exit(error.c_str());
        }
        std::atexit(trace::WriteOutAtExit);
    }
    trace::SetMask(settings.trace_mask);
    if (!settings.bench_file.empty() && !bench::Open(settings.bench_file, &error)) {
        const int why = errno;
        return SettingError("WINSHIM_BENCH: " + error, why);
    }

    std::string mode;
    if (!line.mode.empty() && !FindMode(line.mode, &mode, &error)) return SettingError(error);

    // --render: the file played once, into a video, on a back end of its own.
    const bool rendering = !line.render.empty();
    std::unique_ptr<winmm::RenderSource> render_source;
    if (rendering) {
        render_source = winmm::MakeRenderSource(settings.wavein, &error);
        if (!render_source) return SettingError("--render: " + error);
        render::Options options;
        RenderOptions(line, settings, &options);
        if (!render::Prepare(options, render_source.get(), &error)) return SettingError(error);
    }

    // A script makes the headless screen's time virtual, so it is read
    // before the backend starts.
    if (const char *path = rendering ? nullptr : Lookup("WINSHIM_SCRIPT")) {
        backend::Script script;
        int os_error = 0;
        if (!backend::LoadScript(path, &script, &error, &os_error)) {
            return SettingError("WINSHIM_SCRIPT: " + error, os_error);
        }
        sdl::SetSdlScript(script);
        headless::SetScript(std::move(script));
    }
    sdl::SetSdlAppIdentity(WINSHIM_PROGRAM_NAME, WINSHIM_DESKTOP_ID);
    backend::RegisterBackend(sdl::SdlVideoBackend());
    if (rendering) {
        render::kBackend.Init(&error);
        backend::UseBackend(&render::kBackend);
    } else {
        errno = 0;
        if (!backend::StartBackend(Lookup("WINSHIM_VIDEO"), &error)) {
            const int why = errno;  // a back end's want of descriptors or memory
            return SettingError(error, why);
        }
    }

    // The choices remembered from the window menu, below the command line
    // and the environment; a run on the headless screen or into a video
    // neither reads nor writes them.
    const bool remember = !rendering && std::string(backend::CurrentBackend()->name) != "headless" && !line.no_settings;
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
    if (!rendering) {
        if (!Lookup("WINSHIM_SCALE") && remembered.scale) settings.scale = *remembered.scale;
        sdl::SetSdlScale(settings.scale == 0 ? sdl::AutoScale() : settings.scale);
    }

    std::string made_as = settings.wavein;
    std::unique_ptr<winmm::Source> source = rendering ? std::move(render_source)
                                                      : winmm::MakeSource(settings.wavein, &error, &made_as);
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
    if (!mode.empty()) user::ChooseOnceShown("Mode", mode);

    std::string command_line = CommandLine(argc, argv);
    int result = WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, command_line.data(), SW_SHOWDEFAULT);
    host::RememberMainWindowPlace();
    backend::StopBackend();
    if (rendering) result = render::Finish();
    return result;
}
