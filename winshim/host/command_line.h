// The platform's command line: the few options it reads before the program
// starts (the program itself has none).  Every option may be written
// `--name=VALUE` or `--name VALUE`.
#pragma once

#include <string>

#include "host/settings.h"

namespace winshim::host {

struct CommandLine {
    enum class Action { Run, Help, Version, ListDevices, ListApps, Refuse };
    Action action = Action::Run;
    // Values that win over their variables; empty when not given.
    std::string input;  // --input, or FILE as file:FILE
    std::string scale;  // --scale
    bool input_is_file = false;  // `input` came from a FILE argument
    // The options that have no variable: empty (false) when not given.
    std::string render;  // --render=OUT
    std::string fps;     // --fps, checked to be 1 to 240
    std::string mode;    // --mode, as given (checked against the program's menu later)
    bool lossless = false;
    // Flags: --on-top or --no-on-top (the last one given wins), --no-settings,
    // --fullscreen.
    enum class OnTop { Unsaid, Yes, No };
    OnTop on_top = OnTop::Unsaid;
    bool no_settings = false;
    bool fullscreen = false;
    // For Refuse: one line naming the argument and what is wrong with it,
    // and whether the usage follows it.
    std::string error;
    bool show_usage = true;
};

// Reads argv[1..argc): the first option that settles what to do (--help,
// --version, --list-devices, --list-apps, or one refused) ends the reading.
CommandLine ReadCommandLine(int argc, const char *const *argv);

// The usage text, naming every option and variable; `program` is the
// command's name.
std::string Usage(const std::string &program);

// Settings lookup through the command line: `--input` and `--scale` stand
// for WINSHIM_WAVEIN and WINSHIM_SCALE, everything else comes from `get`.
// OptionFor names the option a variable's value came from, or "" when it
// came from the environment.
void SetCommandLineOverrides(const CommandLine &line, EnvLookup get);
const char *LookupWithCommandLine(const char *name);
std::string OptionFor(const std::string &variable);

// A refused value's message with the variable's name replaced by the
// option's, when the value came from the command line (and left out for a
// FILE argument, whose message names the file).
std::string NameTheOption(const std::string &message);

}  // namespace winshim::host
