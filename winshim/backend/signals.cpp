#include "backend/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/interrupt.h"
#include "core/trace.h"

namespace winshim::backend::signals {

namespace {

// How long the program has to end once asked: a little under the second
// within which a signal must end the process.
constexpr int kGraceMs = 900;

int g_pipe[2] = {-1, -1};   // the handler to the back end
int g_watch[2] = {-1, -1};  // the handler (and Remove) to the watch thread
std::atomic<bool> g_answers{false};
std::atomic<int> g_asked{0};  // the signal put to the program
bool g_installed = false;
struct sigaction g_old_int, g_old_term;

constexpr char kArm = 'a';
constexpr char kDisarm = 'd';
// The process is to end at once with 128 + the signal, but the handler
// found the trace held by some thread: the watch thread ends it once the
// trace is written out.
constexpr char kExitInt = 'i';
constexpr char kExitTerm = 't';
bool g_watching = false;

void Send(int fd, char byte) {
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void OnSignal(int signo) {
    const int saved = errno;
    int none = 0;
    if (!g_answers.load() || interrupt::PlatformWaiting() || !g_asked.compare_exchange_strong(none, signo)) {
        if (!g_watching || trace::WriteOutInHandler()) interrupt::ExitFromHandler(signo);
        // The trace is held: the watch thread writes it out once it is free.
        Send(g_watch[1], signo == SIGINT ? kExitInt : kExitTerm);
        errno = saved;
        return;
    }
    interrupt::SetUntaken(signo);
    Send(g_watch[1], kArm);
    Send(g_pipe[1], 1);
    errno = saved;
}

// Ends the process when the program takes too long to answer.
void Watch() {
    for (;;) {
        char byte = 0;
        ssize_t n = read(g_watch[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (byte == kExitInt) interrupt::ExitAtOnce(SIGINT);
        if (byte == kExitTerm) interrupt::ExitAtOnce(SIGTERM);
        if (byte != kArm) continue;
        struct pollfd p {g_watch[0], POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, kGraceMs)) < 0 && errno == EINTR) {
        }
        if (ready == 0) interrupt::ExitAtOnce(g_asked.load());
        // Disarmed (tests), or an exit asked: the byte is read on the next
        // round.
    }
}

int g_pipe_errno = 0;  // why the pipes could not be made

bool MakePipe(int fds[2], bool blocking_read) {
    if (pipe(fds) != 0) {
        g_pipe_errno = errno;
        return false;
    }
    for (int fd : {fds[0], fds[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    if (!blocking_read) fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

// Made once, on first use: a back end may ask for WakeFd before Install.
bool Pipes() {
    static const bool made = MakePipe(g_pipe, false) && MakePipe(g_watch, true);
    return made;
}

}  // namespace

bool Install(std::string *why) {
    if (g_installed) return true;
    if (!Pipes()) {
        if (why) *why = std::string("cannot make the signals' pipe: ") + std::strerror(g_pipe_errno);
        return false;
    }
    if (!g_watching) {
        try {
            std::thread(Watch).detach();
        } catch (const std::system_error &e) {
            if (why) *why = std::string("cannot start a thread: ") + e.what();
            return false;
        }
        g_watching = true;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    g_installed = true;
    return true;
}

void Remove() {
    if (!g_installed) return;
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_installed = false;
    if (g_asked.exchange(0) != 0) Send(g_watch[1], kDisarm);
    g_answers = false;
    Take();
}

void SetProgramAnswers(bool answers) { g_answers = answers; }

int WakeFd() { return Pipes() ? g_pipe[0] : -1; }

bool Pending() { return interrupt::Untaken() != 0; }

int Take() {
    if (Pipes()) {
        char buf[16];
        while (read(g_pipe[0], buf, sizeof buf) > 0) {
        }
    }
    return interrupt::TakeUntaken();
}

}  // namespace winshim::backend::signals
