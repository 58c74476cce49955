// build/korvane where its surroundings fail it: standard output full or
// closed, standard input closed, too little memory, too few descriptors,
// files by name that are symbolic links, settings and scripts that are too
// large or odd.  Every such end is a status and one line on stderr, never
// an abort; each case a run of the program.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_run.h"

extern char **environ;

namespace e2e {
namespace {

// What a descriptor of the run is given: a file in its directory, /dev/full
// (every write fails with ENOSPC), or nothing (closed before exec).
enum class Stream { File, Full, Closed };

struct Run {
    std::vector<std::string> args = {};
    std::vector<std::string> env = {};  // "$DIR" stands for the run's directory
    Stream in = Stream::File;           // File: /dev/null
    Stream out = Stream::File;
    Stream err = Stream::File;
    rlim_t address_space = 0;  // bytes; 0: no limit set
    rlim_t descriptors = 0;    // 0: no limit set
};

struct Ran {
    int status = -1;
    bool exited = false;  // not ended by a signal
    std::string out, err;
    std::string target;  // $DIR/target afterwards
};

const char kTarget[] = "what the link points at\n";

// build/korvane run with `run`, in a fresh directory that holds exit.script,
// long_line.script, bad.script, target, and link (a symbolic link to
// target); without the test's own WINSHIM_ variables.
Ran Start(const Run &run) {
    std::string pattern = ::testing::TempDir() + "korvane_limits.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    Ran ran;
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp";
        return ran;
    }
    const std::string dir = buf.data();
    WriteWhole(dir + "/exit.script", "wait 200\nmenu Mode/Bar\nwait 200\nmenu Exit/Exit\n");
    WriteWhole(dir + "/long_line.script", "wait 10\n# " + std::string(5000, 'x') + "\nmenu Exit/Exit\n");
    WriteWhole(dir + "/bad.script", "wait 100\nmenu Mode/Nothing\n");
    WriteWhole(dir + "/target", kTarget);
    std::filesystem::create_symlink(dir + "/target", dir + "/link");
    std::vector<std::string> argv_s = {KORVANE_BINARY}, env_s;
    for (const std::string &a : run.args) argv_s.push_back(ReplaceDir(a, dir));
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "WINSHIM_", 8) != 0) env_s.emplace_back(*e);
    }
    for (const std::string &e : run.env) env_s.push_back(ReplaceDir(e, dir));
    std::vector<char *> argv, envp;
    for (std::string &a : argv_s) argv.push_back(a.data());
    for (std::string &e : env_s) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string out_path = dir + "/out", err_path = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        auto give = [](Stream how, int fd, const char *file, int flags) {
            if (how == Stream::Closed) {
                close(fd);
                return;
            }
            const int got = how == Stream::Full ? open("/dev/full", O_WRONLY) : open(file, flags, 0644);
            dup2(got, fd);
            close(got);
        };
        // Only what is given here: the counts of descriptors below are of
        // the program's own.
        close_range(3, ~0u, 0);
        give(run.in, 0, "/dev/null", O_RDONLY);
        give(run.out, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        give(run.err, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (run.address_space) {
            const rlimit r{run.address_space, run.address_space};
            setrlimit(RLIMIT_AS, &r);
        }
        if (run.descriptors) {
            const rlimit r{run.descriptors, run.descriptors};
            setrlimit(RLIMIT_NOFILE, &r);
        }
        alarm(30);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return ran;
    ran.exited = WIFEXITED(wstatus);
    ran.status = ran.exited ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    ran.out = ReadWhole(out_path);
    ran.err = ReadWhole(err_path);
    ran.target = ReadWhole(dir + "/target");
    std::filesystem::remove_all(dir);
    return ran;
}

const std::vector<std::string> kHeadless = {"WINSHIM_VIDEO=headless", "WINSHIM_WAVEIN=demo",
                                            "WINSHIM_SCRIPT=$DIR/exit.script"};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    Run run;
    int status;
    std::string err;  // a regular expression the whole of stderr matches
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The sanitizers reserve terabytes of address space and open descriptors of
// their own: limits on either mean nothing to a sanitized build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Limits : public ::testing::TestWithParam<Case> {};

TEST_P(Limits, EndWithAStatusAndOneLine) {
    const Case &c = GetParam();
    if (kSanitized && (c.run.address_space || c.run.descriptors)) GTEST_SKIP() << "a sanitized build";
    const Ran ran = Start(c.run);
    EXPECT_TRUE(ran.exited) << "ended by signal " << ran.status - 128 << "; stderr: " << ran.err;
    EXPECT_EQ(ran.status, c.status) << "stderr: " << ran.err;
    EXPECT_TRUE(std::regex_match(ran.err, std::regex(c.err))) << "stderr: " << ran.err;
    // A link at a name the platform writes is refused, not written through.
    EXPECT_EQ(ran.target, kTarget);
}

const char kFull[] = "korvane: write error: No space left on device\n";
const char kClosed[] = "korvane: write error: Bad file descriptor\n";
// A closed stderr shows nothing, whatever went wrong.
const char kNothing[] = "";

const std::string kLong(100000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Runs, Limits,
    ::testing::Values(
        // What an option prints, refused.
        Case{"help_to_a_full_stdout", {.args = {"--help"}, .out = Stream::Full}, 1, kFull},
        Case{"help_to_a_closed_stdout", {.args = {"--help"}, .out = Stream::Closed}, 1, kClosed},
        Case{"version_to_a_full_stdout", {.args = {"--version"}, .out = Stream::Full}, 1, kFull},
        Case{"version_to_a_closed_stdout", {.args = {"--version"}, .out = Stream::Closed}, 1, kClosed},
        // SDL's disk driver has one capture device, always there to list.
        Case{"list_devices_to_a_full_stdout",
             {.args = {"--list-devices"}, .env = {"SDL_AUDIODRIVER=disk"}, .out = Stream::Full},
             1,
             kFull},
        Case{"list_devices_to_a_closed_stdout",
             {.args = {"--list-devices"}, .env = {"SDL_AUDIODRIVER=disk"}, .out = Stream::Closed},
             1,
             kClosed},
        Case{"help_with_a_closed_stderr", {.args = {"--help"}, .err = Stream::Closed}, 0, kNothing},
        // A closed standard input is an empty stream at once, not one of
        // the platform's own pipes waited on.
        Case{"closed_stdin_is_an_empty_stream",
             {.args = {"-"}, .env = kHeadless, .in = Stream::Closed},
             2,
             "korvane: standard input: Format not recognised\n"},
        // The trace, and the bench's timestamps.
        Case{"trace_to_a_full_file",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=all", "WINSHIM_TRACE_FILE=/dev/full"})},
             1,
             "korvane: WINSHIM_TRACE_FILE: write error: No space left on device\n"},
        Case{"trace_to_a_closed_stderr",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=user"}), .err = Stream::Closed},
             1,
             kNothing},
        Case{"trace_file_a_link",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=all", "WINSHIM_TRACE_FILE=$DIR/link"})},
             2,
             "korvane: WINSHIM_TRACE_FILE: '[^']*/link' is a symbolic link, which is not written through\n"},
        Case{"bench_file_a_link",
             {.env = Plus(kHeadless, {"WINSHIM_BENCH=$DIR/link"})},
             2,
             "korvane: WINSHIM_BENCH: '[^']*/link' is a symbolic link, which is not written through\n"},
        Case{"bench_to_a_full_file",
             {.env = Plus(kHeadless, {"WINSHIM_BENCH=/dev/full"})},
             1,
             "korvane: WINSHIM_BENCH: write error: No space left on device\n"},
        // The script, bounded: a device that never ends is refused at once,
        // well inside a small address space.
        Case{"script_without_end",
             {.env = {"WINSHIM_VIDEO=headless", "WINSHIM_WAVEIN=demo", "WINSHIM_SCRIPT=/dev/zero"},
              .address_space = 256u << 20},
             2,
             "korvane: WINSHIM_SCRIPT: script '/dev/zero' is larger than 1 MB\n"},
        Case{"script_line_too_long",
             {.env = {"WINSHIM_VIDEO=headless", "WINSHIM_WAVEIN=demo", "WINSHIM_SCRIPT=$DIR/long_line.script"}},
             2,
             "korvane: WINSHIM_SCRIPT: script line 2: longer than 4096 bytes\n"},
        Case{"script_command_failed",
             {.env = {"WINSHIM_VIDEO=headless", "WINSHIM_WAVEIN=demo", "WINSHIM_SCRIPT=$DIR/bad.script"}},
             3,
             "korvane: script line 2: [^\n]*\n"},
        // Odd values.
        Case{"empty_file_argument",
             {.args = {""}, .env = kHeadless},
             2,
             "korvane: '' is not a file: the file argument is empty\n"},
        Case{"fault_of_no_such_function",
             {.env = Plus(kHeadless, {"WINSHIM_FAULTS=CreatePen=0,NoSuchCall=1"})},
             2,
             "korvane: WINSHIM_FAULTS: 'NoSuchCall' is not a platform function that can be made to fail\n"},
        Case{"long_value_shortened",
             {.env = Plus(kHeadless, {"WINSHIM_SCALE=" + kLong})},
             2,
             "korvane: WINSHIM_SCALE: 'x{60}\\.\\.\\.' is not a whole number from 1 to 4 or auto\n"},
        Case{"long_option_shortened",
             {.args = {"--" + kLong}},
             2,
             "korvane: unknown option '-{2}x{58}\\.\\.\\.'\nUsage: [^]*"},
        Case{"control_bytes_escaped",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=gdi\x1b[2J\r\nuser"})},
             2,
             "korvane: WINSHIM_TRACE: 'gdi\\\\x1b\\[2J\\\\x0d\\\\x0auser' is not one of gdi, user, winmm, mem, all\n"},
        // Too few descriptors for the platform's own.
        Case{"descriptors_for_the_signals",
             {.env = kHeadless, .descriptors = 5},
             1,
             "korvane: cannot make the signals' pipe: Too many open files\n"},
        Case{"descriptors_for_the_script",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=all", "WINSHIM_TRACE_FILE=$DIR/trace"}), .descriptors = 8},
             1,
             "korvane: WINSHIM_SCRIPT: cannot read script '[^']*': Too many open files\n"},
        Case{"descriptors_for_the_trace",
             {.env = Plus(kHeadless, {"WINSHIM_TRACE=all", "WINSHIM_TRACE_FILE=$DIR/trace"}), .descriptors = 7},
             1,
             "korvane: WINSHIM_TRACE_FILE: cannot write '[^']*': Too many open files\n"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Under address-space limits from where the dynamic loader cannot even
// map the libraries to where the whole run fits: every run that started
// ends with 0, or with 1 and one line; none aborts.  A sweep counts the
// runs that fitted in a row and those refused.
struct LimitSweep {
    int refused = 0, finished = 0;
    // One run's end, judged; `quiet`: a run that fits says nothing.
    void Judge(const Ran &ran, bool quiet) {
        // Before main: the loader's own line.
        if (ran.status == 127 && ran.err.find("error while loading shared libraries") != std::string::npos) return;
        if (ran.status == 0) {
            if (quiet) {
                EXPECT_EQ(ran.err, "");
            }
            ++finished;
            return;
        }
        finished = 0;
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(std::regex_match(ran.err, std::regex("korvane: [^\n]+\n")));
        ++refused;
    }
    // Three runs in a row have fitted: the limits are high enough.
    bool Fitted() const { return finished >= 3; }
    // The limits went from too little to enough.
    void ExpectBothEnds() const {
        EXPECT_GT(refused, 0);
        EXPECT_GT(finished, 0);
    }
};

TEST(LowMemory, EndsWithOneLineAtEveryLimit) {
    if (kSanitized) GTEST_SKIP() << "a sanitized build";
    LimitSweep sweep;
    // Up from 16 MB in 2 MB steps (a headless run fits in well under 64 MB).
    for (rlim_t mb = 16; mb <= 64 && !sweep.Fitted(); mb += 2) {
        const Ran ran = Start({.env = kHeadless, .address_space = mb << 20});
        SCOPED_TRACE(std::to_string(mb) + " MB: status " + std::to_string(ran.status) + ", stderr: " + ran.err);
        ASSERT_TRUE(ran.exited);
        sweep.Judge(ran, true);
    }
    sweep.ExpectBothEnds();
}

// A private X server of the test's own, on a display number it chose.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        size_t got = 0;
        ssize_t n;
        while (got < sizeof buf - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
            got += static_cast<size_t>(n);
            if (std::memchr(buf, '\n', got)) break;
        }
        close(fds[0]);
        if (got > 0 && buf[0] >= '0' && buf[0] <= '9') display_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &Name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Real windows with too few descriptors for the video: the reason is the
// descriptors, not a display that is not there.
TEST(Descriptors, TooFewForTheVideoSayWhy) {
    if (kSanitized) GTEST_SKIP() << "a sanitized build";
    PrivateDisplay x;
    if (x.Name().empty()) GTEST_SKIP() << "no Xvfb";
    for (rlim_t n = 8; n <= 12; ++n) {
        const Ran ran = Start({.env = {"DISPLAY=" + x.Name(), "WAYLAND_DISPLAY=", "WINSHIM_WAVEIN=demo",
                                       "WINSHIM_SCRIPT=$DIR/exit.script"},
                               .descriptors = n});
        SCOPED_TRACE(std::to_string(n) + " descriptors");
        EXPECT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(std::regex_match(ran.err, std::regex("korvane: [^\n]*Too many open files\n"))) << ran.err;
    }
}

// The same with real windows, on a private X server.
TEST(LowMemory, EndsWithOneLineAtEveryLimitWithRealWindows) {
    if (kSanitized) GTEST_SKIP() << "a sanitized build";
    PrivateDisplay x;
    if (x.Name().empty()) GTEST_SKIP() << "no Xvfb";
    LimitSweep sweep;
    int crashed = 0;
    // Up from 24 MB in 4 MB steps (real windows fit in well under 96 MB).
    for (rlim_t mb = 24; mb <= 96 && !sweep.Fitted(); mb += 4) {
        const Ran ran = Start({.env = {"DISPLAY=" + x.Name(), "WAYLAND_DISPLAY=", "WINSHIM_WAVEIN=demo",
                                       "WINSHIM_SCRIPT=$DIR/exit.script"},
                               .address_space = mb << 20});
        SCOPED_TRACE(std::to_string(mb) + " MB: status " + std::to_string(ran.status) + ", stderr: " + ran.err);
        // Xlib's locale set-up, which SDL's X11 video start calls
        // (XSetLocaleModifiers), reads a string it failed to allocate:
        // within one megabyte of limits, where that allocation is the one
        // that fails, the process dies of SIGSEGV in Xlib.  Likewise Xlib's
        // request queue asserts (SIGABRT, naming its xcb_io.c) when the
        // allocation of a queued request's entry fails.  Once is Xlib; more
        // is ours.
        const bool xlib = (ran.status == 128 + SIGSEGV) ||
                          (ran.status == 128 + SIGABRT && ran.err.find("xcb_io.c") != std::string::npos);
        if (!ran.exited && xlib && crashed == 0) {
            ++crashed;
            continue;
        }
        ASSERT_TRUE(ran.exited);
        sweep.Judge(ran, false);
    }
    sweep.ExpectBothEnds();
}

// The trace gathers lines in memory and writes them out within 100 ms:
// while the program runs, what it did is in the file already (here well
// before the generous bound of 5 s), and all of it once a signal ends it.
TEST(Trace, IsWrittenOutWhileTheProgramRunsAndAtTheEnd) {
    Started run = StartKorvane({}, "shot $DIR/ready.png\nwait 100000000\n");
    ASSERT_GT(run.pid, 0);
    Picture shot;
    std::string error;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ReadShot(run.dir + "/ready.png", &shot, &error) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto shot_at = std::chrono::steady_clock::now();
    bool written = false;
    while (!written && std::chrono::steady_clock::now() < shot_at + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = ReadWhole(run.dir + "/trace").find("\nShowWindow(hwnd(1), ") != std::string::npos;
    }
    EXPECT_TRUE(written) << "nothing of the window in the trace while it runs";
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    const Outcome out = FinishKorvane(run);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.trace.Count("PostQuitMessage(0) = void"), 1u);
    // Whole lines only: nothing cut between two write-outs.
    for (const std::string &line : out.trace.Lines()) EXPECT_NE(line.find(") = "), std::string::npos) << line;
}

}  // namespace
}  // namespace e2e
