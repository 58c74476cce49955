// SIGINT and SIGTERM end the process within a second, whatever it is doing.
// Where the program can be asked (a message loop of it will come round to
// the signal) its main window is closed as by its close box; where it
// cannot (no main window yet or any more, or the platform is waiting on a
// device or a file) the process exits at once with status 128 + the
// signal: 130 for SIGINT, 143 for SIGTERM.  The handler and its pipe are
// the back ends' (backend/signals.h); this is the part every layer of
// winshim shares, and all of it but ExitAtOnce may be used from a signal
// handler.
#pragma once

namespace winshim::interrupt {

// While one lives, the platform waits on a device or a file on some thread
// (opening a FIFO that has no writer yet, reading a pipe, a sound server
// that does not answer): the program cannot be asked then, so a signal
// ends the process at once.  A signal that came just before and has not
// reached the program yet ends it as the wait begins.  Nests; any thread.
//
//     {
//         interrupt::PlatformWait waiting;
//         fd = open(path, O_RDONLY);  // blocks until a writer comes
//     }
class PlatformWait {
public:
    PlatformWait();
    ~PlatformWait();
    PlatformWait(const PlatformWait &) = delete;
    PlatformWait &operator=(const PlatformWait &) = delete;
};

// Some thread is inside a PlatformWait.
bool PlatformWaiting();

// The end where the program cannot be asked: the trace written out, the
// file RemoveAtExit names removed, if any, then _exit(128 + signo).  Not
// from a signal handler (the handler has the signal helper's thread call
// it).
[[noreturn]] void ExitAtOnce(int signo);
// The same from a signal handler, the trace written out already.
[[noreturn]] void ExitFromHandler(int signo);
// A partial file (a video being rendered) that must not outlive such an
// end; nullptr for none.  The path is copied.
void RemoveAtExit(const char *path);

// The signal handler's: a signal put to the program that has not reached
// it yet (0: none).  Take gives it once and forgets it.
void SetUntaken(int signo);
int Untaken();
int TakeUntaken();

}  // namespace winshim::interrupt
