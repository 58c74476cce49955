/*
 * Turns argv into one CommandLine and then lets its values stand in for environment settings. One
 * table, kValueOptions, drives both halves: the reader stores each option's value through its
 * member pointer, and the lookups use the same rows to go from a variable to its option. An empty
 * string means "not given" throughout, so a refused or absent value never hides a variable.
 * SetCommandLineOverrides has to run before the lookups: until then they find no option values and
 * no environment.
 */
#include "host/command_line.h"

#include <cstring>

#include "core/shown.h"

namespace winshim::host {

namespace {

// One row per option that takes a value. A row with a null variable is still parsed, but the
// lookups and the message rewriting pass over it.
struct ValueOption {
    const char *name;  // without the dashes
    std::string CommandLine::*value;
    const char *variable;  // nullptr for an option of the command line's own
};
const ValueOption kValueOptions[] = {
    {"input", &CommandLine::input, "WINSHIM_WAVEIN"},
    {"scale", &CommandLine::scale, "WINSHIM_SCALE"},
    {"render", &CommandLine::render, nullptr},
    {"fps", &CommandLine::fps, nullptr},
    {"mode", &CommandLine::mode, nullptr},
};

// Starts from a fresh CommandLine, so options read before the refusal are dropped. The usage text
// follows unless the caller clears show_usage.
CommandLine Refuse(const std::string &why) {
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.error = OneLine(why);
    return line;
}

}  // namespace

// The loop only collects; checks that involve several options wait until it ends, so the order of
// arguments does not matter to them. Hence "--fps=999 --help" still gives the help, while "--bogus
// --help" is refused at its first argument.
CommandLine ReadCommandLine(int argc, const char *const *argv) {
    CommandLine line;
    bool options_end = false;
    std::string file;
    // Kept apart from `file` because an empty argument also counts as a file given, and is refused
    // after the loop.
    bool has_file = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before "--" is looked for, so a second "--" is taken as a file name. A lone "-"
        // is a file too, not an option.
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            if (has_file) return Refuse("one file at most: " + Shown(file) + " and " + Shown(arg));
            file = arg;
            has_file = true;
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == "--lossless") {
            line.lossless = true;
            continue;
        }
        if (arg == "--list-devices") {
            line.action = CommandLine::Action::ListDevices;
            return line;
        }
        if (arg == "--list-apps") {
            line.action = CommandLine::Action::ListApps;
            return line;
        }
        if (arg == "--on-top" || arg == "--no-on-top") {
            line.on_top = arg == "--on-top" ? CommandLine::OnTop::Yes : CommandLine::OnTop::No;
            continue;
        }
        if (arg == "--no-settings") {
            line.no_settings = true;
            continue;
        }
        if (arg == "--fullscreen") {
            line.fullscreen = true;
            continue;
        }
        const ValueOption *option = nullptr;
        std::string value;
        bool has_value = false;
        for (const ValueOption &o : kValueOptions) {
            const std::string name = std::string("--") + o.name;
            if (arg == name) {
                option = &o;
                if (i + 1 < argc) {
                    // The next argument is the value whatever it looks like: "--render --fps=30"
                    // renders to a file named "--fps=30". Moving i on keeps it from being read
                    // again as an option.
                    value = argv[++i];
                    has_value = true;
                }
            } else if (arg.compare(0, name.size() + 1, name + "=") == 0) {
                option = &o;
                // For "--scale=2" the name has 7 characters, so the value starts at 8 and is "2".
                // Only the first '=' splits: a later one stays in the value.
                value = arg.substr(name.size() + 1);
                has_value = true;
            }
            if (option) break;
        }
        if (!option) return Refuse("unknown option " + Shown(arg));
        // An empty value is refused here because it would otherwise pass for an option not given.
        if (!has_value || value.empty()) return Refuse(std::string("--") + option->name + " needs a value");
        line.*(option->value) = value;
    }
    if (!line.fps.empty()) {
        int fps = 0;
        // Any character but a digit sets 100000, and from there the `fps <= 1000` test fails for
        // the rest, so the value sticks. "60" goes 0, 6, 60; "6x" goes 6, 100000. The same test
        // stops long numbers before int can overflow.
        for (char c : line.fps) fps = c >= '0' && c <= '9' && fps <= 1000 ? fps * 10 + (c - '0') : 100000;
        if (fps < 1 || fps > 240)
            return Refuse("--fps: " + Shown(line.fps) + " is not a whole number of frames a second from 1 to 240");
    }
    if (line.render.empty() && (line.lossless || !line.fps.empty())) {
        return Refuse(std::string(line.lossless ? "--lossless" : "--fps") + " is for --render only");
    }
    if (has_file && file.empty()) {
        // A name that came out empty (an unset variable in quotes): no
        // file, and no reason to show the usage.
        CommandLine refused = Refuse("'' is not a file: the file argument is empty");
        refused.show_usage = false;
        return refused;
    }
    if (has_file) {
        // Both would fill `input`, so neither order lets one silently replace the other.
        if (!line.input.empty()) return Refuse("both --input and the file " + Shown(file));
        line.input = "file:" + file;
        line.input_is_file = true;
    }
    return line;
}

// The text laid out as it prints.
// clang-format off
std::string Usage(const std::string &program) {
    // The option list is plain text, not built from kValueOptions, so a new option needs its line
    // added here by hand.
    return "Usage: " + program + " [OPTION]... [FILE]\n"
           "Live pictures of the sound card's input, in one window.\n"
           "\n"
           "  FILE               watch a sound file instead (- for standard input);\n"
           "                     the same as --input=file:FILE\n"
           "  --input=SOURCE     what to record: default, monitor, device:NAME, app:NAME,\n"
           "                     file:PATH, pcm:PATH[@RATE:BITS:CHANNELS], blocks:PATH,\n"
           "                     demo or none (as WINSHIM_WAVEIN)\n"
           "  --scale=N          show the windows N times larger, 1 to 4, or auto\n"
           "                     (as WINSHIM_SCALE)\n"
           "  --mode=NAME        start with NAME chosen in the Mode menu\n"
           "  --render=OUT       draw the whole FILE into the video OUT (.mp4, .mkv or\n"
           "                     .webm) with its sound, as fast as the machine allows\n"
           "  --fps=N            frames a second of --render, 1 to 240 (60)\n"
           "  --lossless         --render writes FFV1 (OUT must end in .mkv)\n"
           "  --on-top           keep the main window above the others (where the\n"
           "                     desktop allows it); --no-on-top: do not\n"
           "  --fullscreen       fill the screen with the main window (F11 toggles it)\n"
           "  --no-settings      neither read nor write the choices remembered from\n"
           "                     the window menu (kept under ~/.config)\n"
           "  --list-devices     print the capture devices, the default input first\n"
           "  --list-apps        print the applications playing now, as app: names them\n"
           "  --help             print this text\n"
           "  --version          print the version\n"
           "Each option may also be written --name VALUE, and wins over its variable.\n"
           "\n"
           "Environment: WINSHIM_WAVEIN, WINSHIM_WAVEIN_CAPS, WINSHIM_VIDEO (sdl or\n"
           "headless), WINSHIM_SCALE, WINSHIM_SCRIPT, WINSHIM_TRACE, WINSHIM_TRACE_FILE,\n"
           "WINSHIM_FAULTS, WINSHIM_BENCH (timestamps for the benchmarks); see " + program + "(1).\n";
}
// clang-format on

namespace {

CommandLine g_line;
EnvLookup g_get = nullptr;

}  // namespace

// Keeps its own copy of the line, so the caller's may go away.
void SetCommandLineOverrides(const CommandLine &line, EnvLookup get) {
    g_line = line;
    g_get = get;
}

const char *LookupWithCommandLine(const char *name) {
    for (const ValueOption &o : kValueOptions) {
        const std::string &value = g_line.*(o.value);
        // The pointer leads into g_line and holds only until the overrides are set again.
        if (o.variable && !value.empty() && std::strcmp(name, o.variable) == 0) return value.c_str();
    }
    return g_get ? g_get(name) : nullptr;
}

// Also gives "" for a variable that no option stands for.
std::string OptionFor(const std::string &variable) {
    for (const ValueOption &o : kValueOptions) {
        if (o.variable && variable == o.variable && !(g_line.*(o.value)).empty()) return std::string("--") + o.name;
    }
    return "";
}

std::string NameTheOption(const std::string &message) {
    for (const ValueOption &o : kValueOptions) {
        if (!o.variable) continue;
        // The colon is part of the match, so a message about WINSHIM_WAVEIN_CAPS is not taken for
        // one about WINSHIM_WAVEIN.
        const std::string prefix = std::string(o.variable) + ":";
        if (message.compare(0, prefix.size(), prefix) == 0) {
            const std::string option = OptionFor(o.variable);
            // The extra 1 drops the blank after the colon. Otherwise only the name changes: with
            // --scale given, "WINSHIM_SCALE: bad" becomes "--scale: bad".
            if (option == "--input" && g_line.input_is_file) return message.substr(prefix.size() + 1);
            if (!option.empty()) return option + ":" + message.substr(prefix.size());
        }
    }
    return message;
}

}  // namespace winshim::host
