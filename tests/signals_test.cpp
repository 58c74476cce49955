// The signal helper both back ends use, and the platform wait: what one
// SIGINT or SIGTERM does in each state.  Every case runs in a child process
// of its own, as the handler may end the process.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/signals.h"
#include "core/interrupt.h"
#include "core/trace.h"

using namespace winshim;

namespace {

enum class State {
    kNoMainWindow,       // nobody to ask
    kPlatformWaiting,    // the platform waits on a device or a file
    kAsked,              // put to the program, which takes it
    kAskedTwice,         // a second one before the program has ended
    kNeverAnswered,      // put to the program, which never ends
    kWaitBeforeTaken,    // a platform wait begins before the program took it
};

struct Case {
    const char *name;
    State state;
    bool at_once;  // ends with 128 + the signal; else the child's own 0
};

struct Param {
    Case c;
    int signo;
};

void PrintTo(const Param &p, std::ostream *os) { *os << p.c.name << (p.signo == SIGINT ? ", SIGINT" : ", SIGTERM"); }

class SignalHelper : public ::testing::TestWithParam<Param> {};

bool Readable(int fd) {
    struct pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The child's part: exits 0 when all went as it should and the handler did
// not end it first, else with the number of the check that failed.
[[noreturn]] void Child(State state, int signo) {
    if (!backend::signals::Install()) _exit(10);
    backend::signals::SetProgramAnswers(state != State::kNoMainWindow);
    if (state == State::kPlatformWaiting) {
        interrupt::PlatformWait waiting;
        raise(signo);
        _exit(11);
    }
    raise(signo);
    if (state == State::kAskedTwice) raise(signo);
    if (state == State::kNeverAnswered) {
        for (;;) pause();
    }
    if (state == State::kWaitBeforeTaken) {
        interrupt::PlatformWait waiting;
        _exit(12);
    }
    if (!Readable(backend::signals::WakeFd())) _exit(13);
    if (backend::signals::Take() != signo) _exit(14);
    if (Readable(backend::signals::WakeFd())) _exit(15);
    if (backend::signals::Take() != 0) _exit(16);
    _exit(0);
}

TEST_P(SignalHelper, EndsOrAsksAsTheStateAllows) {
    const Param p = GetParam();
    if (p.c.at_once) {
        EXPECT_EXIT(Child(p.c.state, p.signo), ::testing::ExitedWithCode(128 + p.signo), "");
    } else {
        EXPECT_EXIT(Child(p.c.state, p.signo), ::testing::ExitedWithCode(0), "");
    }
}

const Case kCases[] = {
    {"NoMainWindow", State::kNoMainWindow, true},     {"PlatformWaiting", State::kPlatformWaiting, true},
    {"Asked", State::kAsked, false},                  {"AskedTwice", State::kAskedTwice, true},
    {"NeverAnswered", State::kNeverAnswered, true},   {"WaitBeforeTaken", State::kWaitBeforeTaken, true},
};

std::vector<Param> Params() {
    std::vector<Param> out;
    for (const Case &c : kCases) {
        for (int signo : {SIGINT, SIGTERM}) out.push_back(Param{c, signo});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(States, SignalHelper, ::testing::ValuesIn(Params()), [](const auto &info) {
    return std::string(info.param.c.name) + (info.param.signo == SIGINT ? "_SIGINT" : "_SIGTERM");
});

// The write end of the wake pipe: the write-only descriptor of the same pipe.
int WakeWriteEnd() {
    const int r = backend::signals::WakeFd();
    struct stat a {};
    if (r < 0 || fstat(r, &a) != 0) return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat b {};
        if (fd == r || fstat(fd, &b) != 0 || b.st_ino != a.st_ino || b.st_dev != a.st_dev) continue;
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return fd;
    }
    return -1;
}

// The handler's write fails when the pipe is full (EAGAIN): the code the
// signal interrupted still finds errno as it left it.
[[noreturn]] void KeepsErrnoChild() {
    if (!backend::signals::Install()) _exit(10);
    backend::signals::SetProgramAnswers(true);
    const int w = WakeWriteEnd();
    if (w < 0) _exit(20);
    const char byte = 0;
    while (write(w, &byte, 1) == 1) {
    }
    errno = EDOM;
    raise(SIGINT);
    _exit(errno == EDOM ? 0 : 21);
}

TEST(SignalHelper, LeavesErrnoAsItWas) {
    EXPECT_EXIT(KeepsErrnoChild(), ::testing::ExitedWithCode(0), "");
}

// The trace gathers lines in memory: a signal that ends the process at
// once writes out what it holds first.
[[noreturn]] void TraceChild(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string error;
    if (fd < 0 || !trace::Buffer(fd, "the trace", &error)) _exit(10);
    if (!backend::signals::Install()) _exit(11);
    trace::Write("a line of the trace, %d", 1);
    trace::Write("a line of the trace, %d", 2);
    raise(SIGTERM);
    _exit(12);
}

TEST(SignalHelper, WritesOutTheTraceBeforeEndingAtOnce) {
    const std::string path = ::testing::TempDir() + "korvane_signals_trace." + std::to_string(getpid());
    EXPECT_EXIT(TraceChild(path), ::testing::ExitedWithCode(128 + SIGTERM), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a line of the trace, 1\na line of the trace, 2\n");
    std::remove(path.c_str());
}

}  // namespace
