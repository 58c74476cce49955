// The command line of build/korvane: a table of arguments with what the
// process prints and the status it ends with, and the values the options
// stand for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "e2e/program_run.h"
#include "host/command_line.h"

// Checks the command line in two ways. For each row of the first table, the built program runs as
// a child process in a temporary directory of its own, with its streams sent to files, and its
// exit status and whole output are then matched against the row. For each row of the second table,
// the option reader is called inside the test process, and the values it gives for two variables
// are looked up by name. Those looked-up values come from overrides that outlast a single call, so
// that test clears them when it ends.
extern char **environ;

namespace {

using e2e::ReadWhole;
using e2e::ReplaceDir;
using e2e::WriteWhole;

// A second of a quiet 8-bit mono tone as a WAV file.
std::string Wav() {
    // At one byte per sample, n = rate gives exactly one second, and the same number serves as
    // both sample rate and byte rate in the header.
    const uint32_t rate = 11025, n = rate;
    std::string data;
    // Unsigned 8-bit samples rest at 128. This is a square wave of 32 samples, 16 at 148 and then
    // 16 at 108, so about 345 cycles a second.
    for (uint32_t i = 0; i < n; ++i) data += static_cast<char>(128 + (i % 32 < 16 ? 20 : -20));
    // WAV numbers are little-endian. Each cast to char keeps the low eight bits left after the
    // shift, so 11025 (0x2B11) comes out as 11 2B 00 00.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size leaves out its own eight-byte header: 4 for "WAVE", 24 for the fmt chunk and 8
    // for the data chunk's header make 36, plus n sample bytes.
    return "RIFF" + u32(36 + n) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate) + u16(1) +
           u16(8) + "data" + u32(n) + data;
}

// The status stays -1 when the directory, the fork or the wait fails. The rows expect only 0 or 2,
// so such a run cannot pass for a good one.
struct ProcessRun {
    int status = -1;
    std::string out, err;
};

// build/korvane with `args` and `env` ("$DIR" in either stands for a fresh
// directory holding exit.script, song.wav and no missing.wav), without the
// test's own WINSHIM_ variables, standard input from `stdin_file` in $DIR
// (else /dev/null).
ProcessRun RunWith(const std::vector<std::string> &args, const std::vector<std::string> &env_in,
            const std::string &stdin_file) {
    std::string pattern = ::testing::TempDir() + "korvane_cmdline.XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ProcessRun run;
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp";
        return run;
    }
    const std::string dir = buf.data();
    // A run that accepts its arguments opens no dialogue with the test; this script is what makes
    // it leave through the menu.
    WriteWhole(dir + "/exit.script", "wait 200\nmenu Exit/Exit\n");
    WriteWhole(dir + "/song.wav", Wav());
    std::vector<std::string> argv_s = {KORVANE_BINARY}, env_s;
    for (const std::string &a : args) argv_s.push_back(ReplaceDir(a, dir));
    // Inherited WINSHIM_ variables are dropped so that a setting in the developer's shell cannot
    // change a result. The row's own are added afterwards.
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "WINSHIM_", 8) != 0) env_s.emplace_back(*e);
    }
    for (const std::string &e : env_in) env_s.push_back(ReplaceDir(e, dir));
    // These arrays only point into the strings of argv_s and env_s. Both must be complete by now,
    // since adding to them later could move the strings and leave the pointers dangling.
    std::vector<char *> argv, envp;
    for (std::string &a : argv_s) argv.push_back(a.data());
    for (std::string &e : env_s) envp.push_back(e.data());
    // execve finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string in = stdin_file.empty() ? "/dev/null" : dir + "/" + stdin_file;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open(in.c_str(), O_RDONLY), 0);
        dup2(open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // A pending alarm survives execve, so a program that hangs is killed by SIGALRM after 30
        // seconds instead of blocking waitpid for good.
        alarm(30);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return run;
    // A death by signal is reported the way a shell does it: the alarm, signal 14 on Linux, gives
    // 128 + 14 = 142, which no row expects.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The captured output has to be read before the directory holding it is removed.
    run.out = ReadWhole(dir + "/out");
    run.err = ReadWhole(dir + "/err");
    std::filesystem::remove_all(dir);
    return run;
}

// Nothing on the screen and no sound server: what runs, runs headless on
// the exit script.
const std::vector<std::string> kHeadless = {"WINSHIM_VIDEO=headless", "WINSHIM_SCRIPT=$DIR/exit.script"};
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
const std::vector<std::string> kNoSoundServer = {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=unix:/nonexistent/pulse"};

// This is a piece of a regular expression, not plain text, hence the escaped brackets and dots.
const char kUsage[] = "Usage: korvane \\[OPTION\\]\\.\\.\\. \\[FILE\\]\n";

// Because a pattern must match the whole stream, an empty one demands that nothing was printed
// there.
struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;  // regular expressions the whole of stdout and stderr match
    std::string err;
    std::string stdin_file = "";
};

// The first list is taken by value, so adding to it leaves shared constants such as kHeadless
// unchanged.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kUsageAnywhere = std::string("[^]*") + kUsage + "[^]*";
// One message line, then the usage line, then anything. In this regex grammar [^] matches newlines
// too, which a dot would not.
const std::string kRefused = std::string("korvane: [^\n]*\n") + kUsage + "[^]*";

// googletest finds this by argument type and shows the row's name in place of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsAndEndsAsTold) {
    const Case &c = GetParam();
    ProcessRun run = RunWith(c.args, c.env, c.stdin_file);
    EXPECT_EQ(run.status, c.status) << "stderr: " << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << "stdout: " << run.out;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << "stderr: " << run.err;
}

// Every option and variable the usage names.
const std::string kFullUsage = std::string(kUsage) +
                               "(?=[^]*--input=SOURCE)(?=[^]*--scale=N)(?=[^]*--list-devices)(?=[^]*--help)"
                               "(?=[^]*--version)(?=[^]*FILE)(?=[^]*--on-top)(?=[^]*--no-on-top)(?=[^]*--fullscreen)"
                               "(?=[^]*--no-settings)(?=[^]*WINSHIM_WAVEIN,)(?=[^]*WINSHIM_WAVEIN_CAPS)"
                               "(?=[^]*WINSHIM_VIDEO)(?=[^]*WINSHIM_SCALE)(?=[^]*WINSHIM_SCRIPT)(?=[^]*WINSHIM_TRACE,)"
                               "(?=[^]*WINSHIM_TRACE_FILE)(?=[^]*WINSHIM_FAULTS)(?=[^]*WINSHIM_BENCH)[^]*";

// Rows on precedence pair the option with a variable that would give the opposite outcome. With
// --scale=3 against WINSHIM_SCALE=nine, status 0 shows the option won; with a missing input file
// against WINSHIM_WAVEIN=demo, status 2 shows there was no falling back to the variable. Names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        Case{"help_without_display", {"--help"}, kNoDisplay, 0, kFullUsage, ""},
        Case{"help_after_a_wrong_setting", {"--help"}, {"WINSHIM_SCALE=9"}, 0, kFullUsage, ""},
        Case{"version", {"--version"}, kNoDisplay, 0, "korvane [0-9]+\\.[0-9]+\n", ""},
        Case{"unknown_long_option",
             {"--frobnicate"},
             kNoDisplay,
             2,
             "",
             (std::string("korvane: unknown option '--frobnicate'\n") + kUsage + "[^]*")},
        Case{"unknown_short_option", {"-x"}, kNoDisplay, 2, "", kRefused},
        Case{"unknown_option_after_a_good_one", {"--input=demo", "--verbose"}, kNoDisplay, 2, "", kRefused},
        Case{"input_without_value", {"--input"}, kNoDisplay, 2, "", kRefused},
        Case{"input_empty", {"--input="}, kNoDisplay, 2, "", kRefused},
        Case{"two_files", {"a.wav", "b.wav"}, kNoDisplay, 2, "", kRefused},
        Case{"file_and_input", {"--input=demo", "a.wav"}, kNoDisplay, 2, "", kRefused},
        Case{"scale_refused", {"--scale=9"}, kHeadless, 2, "", "korvane: --scale: [^\n]*\n"},
        Case{"scale_apart_refused", {"--scale", "0"}, kHeadless, 2, "", "korvane: --scale: [^\n]*\n"},
        Case{"scale", {"--scale", "2"}, Plus(kHeadless, {"WINSHIM_WAVEIN=demo"}), 0, "", ""},
        Case{"scale_wins_over_variable",
             {"--scale=3"},
             Plus(kHeadless, {"WINSHIM_WAVEIN=demo", "WINSHIM_SCALE=nine"}),
             0,
             "",
             ""},
        Case{"input", {"--input=demo"}, kHeadless, 0, "", ""},
        Case{"input_apart", {"--input", "demo"}, kHeadless, 0, "", ""},
        Case{"input_wins_over_variable", {"--input=demo"}, Plus(kHeadless, {"WINSHIM_WAVEIN=nonsense:x"}), 0, "", ""},
        Case{"input_refused",
             {"--input=file:$DIR/missing.wav"},
             Plus(kHeadless, {"WINSHIM_WAVEIN=demo"}),
             2,
             "",
             "korvane: --input: [^\n]*missing\\.wav[^\n]*\n"},
        Case{"file", {"$DIR/song.wav"}, kHeadless, 0, "", ""},
        Case{"file_after_options_end", {"--", "$DIR/song.wav"}, kHeadless, 0, "", ""},
        Case{"file_missing", {"$DIR/missing.wav"}, kHeadless, 2, "", "korvane: [^\n]*missing\\.wav[^\n]*\n"},
        Case{"list_devices_without_sound_server",
             {"--list-devices"},
             Plus(kNoDisplay, kNoSoundServer),
             0,
             "",
             "korvane: no capture device found: [^\n]*PulseAudio[^\n]*\n"},
        Case{"mode_any_case", {"--mode=fOLDING"}, Plus(kHeadless, {"WINSHIM_WAVEIN=demo"}), 0, "", ""},
        Case{"mode_refused",
             {"--mode=Waterfall"},
             Plus(kHeadless, {"WINSHIM_WAVEIN=demo"}),
             2,
             "",
             "korvane: --mode: 'Waterfall' is not a mode; the modes are Oscilloscope, Korvane, Folding, Sting, Bar\n"},
        Case{"fps_without_render", {"--fps=30", "$DIR/song.wav"}, kNoDisplay, 2, "", kRefused},
        Case{"lossless_without_render", {"--lossless", "$DIR/song.wav"}, kNoDisplay, 2, "", kRefused},
        Case{"fps_refused", {"--render=$DIR/x.mp4", "--fps=300", "$DIR/song.wav"}, kNoDisplay, 2, "", kRefused},
        Case{"render_of_a_live_source",
             {"--render=$DIR/x.mp4", "--input=monitor"},
             kNoDisplay,
             2,
             "",
             "korvane: --render: 'monitor' cannot be rendered[^\n]*\n"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The window's own flags take no value.
INSTANTIATE_TEST_SUITE_P(WindowFlags, CommandLine,
                         ::testing::Values(Case{"all",
                                                {"--on-top", "--no-on-top", "--fullscreen", "--no-settings"},
                                                Plus(kHeadless, {"WINSHIM_WAVEIN=demo"}),
                                                0,
                                                "",
                                                ""},
                                           Case{"with_a_value",
                                                {"--fullscreen=yes"},
                                                kNoDisplay,
                                                2,
                                                "",
                                                std::string("korvane: unknown option '--fullscreen=yes'\n") + kUsage +
                                                    "[^]*"}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// What the options stand for, as the settings read them.
struct Values {
    std::vector<const char *> args;
    const char *wavein;  // nullptr: from the environment
    const char *scale;
};

// A null value is printed as "-", since streaming a null char pointer is undefined.
void PrintTo(const Values &c, std::ostream *os) {
    for (const char *a : c.args) *os << ::testing::PrintToString(std::string(a)) << " ";
    *os << "to " << (c.wavein ? c.wavein : "-") << ", " << (c.scale ? c.scale : "-");
}

class OptionValues : public ::testing::TestWithParam<Values> {};

// Stands in for the environment lookup and finds nothing, so a value can come only from the
// options in the row.
const char *NoEnvironment(const char *) { return nullptr; }

TEST_P(OptionValues, StandForTheirVariables) {
    const Values &v = GetParam();
    // Element 0 is the program's name, as in main, so the row's arguments start at 1.
    std::vector<const char *> argv = {"korvane"};
    argv.insert(argv.end(), v.args.begin(), v.args.end());
    const winshim::host::CommandLine line = winshim::host::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
    // Stops here on a refused line, before any override is set, so there is nothing to clear.
    ASSERT_EQ(line.action, winshim::host::CommandLine::Action::Run) << line.error;
    winshim::host::SetCommandLineOverrides(line, NoEnvironment);
    const char *wavein = winshim::host::LookupWithCommandLine("WINSHIM_WAVEIN");
    const char *scale = winshim::host::LookupWithCommandLine("WINSHIM_SCALE");
    // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so an unset value
    // differs from an empty one.
    EXPECT_STREQ(wavein, v.wavein);
    EXPECT_STREQ(scale, v.scale);
    // The EXPECT checks above do not return on failure, so this reset still runs and the next row
    // starts without overrides.
    winshim::host::SetCommandLineOverrides({}, nullptr);
}

// A bare FILE gains the prefix "file:", even for "-". After "--" a leading dash no longer marks an
// option, so "-odd.wav" is a file. An "=" inside a separate value is kept, as in "file:a=b.wav",
// and when an option is repeated the last one counts: 2 then 3 gives 3.
INSTANTIATE_TEST_SUITE_P(Arguments, OptionValues,
                         ::testing::Values(Values{{}, nullptr, nullptr},
                                           Values{{"song.wav"}, "file:song.wav", nullptr},
                                           Values{{"-"}, "file:-", nullptr},
                                           Values{{"--", "-odd.wav"}, "file:-odd.wav", nullptr},
                                           Values{{"--input=device:Built-in Audio"}, "device:Built-in Audio", nullptr},
                                           Values{{"--input", "file:a=b.wav"}, "file:a=b.wav", nullptr},
                                           Values{{"--scale=auto", "--input=monitor"}, "monitor", "auto"},
                                           Values{{"--scale", "2", "--scale", "3"}, nullptr, "3"}));

}  // namespace
