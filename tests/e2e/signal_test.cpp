// SIGINT and SIGTERM sent to build/korvane in each state it can be in.
// Where a message loop runs (the main loop, a dialog's, a menu's, a message
// box's) the main window is closed as by its close box: the program's
// release runs and the status is WinMain's.  Where the program cannot be
// asked (before its window exists: here, still reading its input from a
// FIFO whose writer is silent) the process exits at once with 130 or 143.
//
// Each run takes a shot once it is in its state and then waits for a very
// long virtual time, which it never reaches: the signal comes first.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_run.h"

namespace e2e {
namespace {

// How long a run may take to reach its state before the test gives up.
constexpr auto kStateWithin = std::chrono::seconds(30);

struct SignalCase {
    const char *name;
    std::vector<Setting> settings;
    std::string script;  // what brings the program into the state
    // The exit status; kAtOnce for 128 + the signal.
    int status;
};

constexpr int kAtOnce = -1;

const std::string kLongWait = "shot $DIR/ready.png\nwait 100000000\n";

struct Param {
    SignalCase state;
    int signo;
};

void PrintTo(const Param &p, std::ostream *os) {
    *os << p.state.name << (p.signo == SIGINT ? ", SIGINT" : ", SIGTERM");
}

std::string ParamName(const ::testing::TestParamInfo<Param> &info) {
    return std::string(info.param.state.name) + (info.param.signo == SIGINT ? "_SIGINT" : "_SIGTERM");
}

class Signals : public ::testing::TestWithParam<Param> {};

// True once the run's shot is there to read: it is in its state.
bool ShotTaken(const Started &run) {
    Picture picture;
    std::string error;
    return ReadShot(run.dir + "/ready.png", &picture, &error);
}

// A FIFO nobody writes to yet, in a directory of its own.
std::string MakeFifo() {
    std::string pattern = ::testing::TempDir() + "korvane_fifo.XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return "";
    std::string path = std::string(dir.data()) + "/input";
    return mkfifo(path.c_str(), 0600) == 0 ? path : "";
}

TEST_P(Signals, EndTheProcessAsTheStateAllows) {
    const SignalCase &c = GetParam().state;
    const int signo = GetParam().signo;
    std::vector<Setting> settings = c.settings;
    settings.push_back({"WINSHIM_TRACE", "user"});
    std::string fifo;
    if (c.script.empty()) {
        fifo = MakeFifo();
        ASSERT_NE(fifo, "");
        settings.push_back({"WINSHIM_WAVEIN", "blocks:" + fifo});
    }
    Started run = StartKorvane(settings, c.script + kLongWait);
    ASSERT_GT(run.pid, 0);
    // In the state: the shot is there, or (the FIFO) a writer can open it
    // without waiting, as the run is held opening it for reading.  The
    // writer then stays open and silent, so the run goes on waiting for
    // bytes.
    int writer = -1;
    auto in_state = [&] {
        if (fifo.empty()) return ShotTaken(run);
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    };
    const auto give_up = std::chrono::steady_clock::now() + kStateWithin;
    while (!in_state()) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(run.pid, SIGKILL);
            FinishKorvane(run);
            FAIL() << "never reached the state; directory " << run.dir;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(kill(run.pid, signo), 0);
    Outcome out = FinishKorvane(run);
    if (writer >= 0) close(writer);
    if (!fifo.empty()) std::filesystem::remove_all(std::filesystem::path(fifo).parent_path());
    EXPECT_TRUE(out.exited) << "ended by signal " << out.status - 128;
    EXPECT_EQ(out.status, c.status == kAtOnce ? 128 + signo : c.status);
    // The main window went as by its close box: the program's release ran,
    // once, and ended its loop.  Where it could not be asked, nothing of it
    // ran.
    EXPECT_EQ(out.trace.Count("PostQuitMessage(0) = void"), c.status == kAtOnce ? 0u : 1u);
}

const SignalCase kStates[] = {
    {"BeforeTheWindowOnAFifo", {}, "", kAtOnce},
    {"MainLoop", {}, "wait 200\n", 0},
    {"Dialog", {}, "wait 200\nmenu Help/About\nwait 100\n", 0},
    {"Menu", {}, "wait 200\nkey Alt+M\nwait 100\n", 0},
    {"WindowMenu", {}, "wait 200\nkey Alt+Space\nwait 100\n", 0},
    // A failed re-queue's message, shown from a frame in the main loop.
    {"MessageBoxInAFrame", {{"WINSHIM_FAULTS", "waveInAddBuffer@3+=5"}}, "wait 300\n", 0},
    // The device's message at start-up: the start-up fails with 1 once
    // the box is gone.
    {"MessageBoxAtStartUp", {{"WINSHIM_FAULTS", "waveInOpen=32"}}, "wait 100\n", 1},
};

std::vector<Param> Params() {
    std::vector<Param> out;
    for (const SignalCase &c : kStates) {
        for (int signo : {SIGINT, SIGTERM}) out.push_back(Param{c, signo});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(States, Signals, ::testing::ValuesIn(Params()), ParamName);

}  // namespace
}  // namespace e2e
