// SIGINT and SIGTERM for both back ends: one handler, and one pipe it
// writes a byte to (the handler does nothing else that could disturb the
// thread it interrupts, and leaves errno as it found it).
//
// The handler decides at once (core/interrupt.h): while the back end in use
// has the program's main window on its desktop and the platform waits on
// nothing, the signal is put to the program: the pipe becomes readable,
// and the back end's WaitInput, which polls it beside its own waits, gives
// InputKind::Interrupt (the main window is then closed as by its close
// box).  Otherwise, and for a second signal, the process exits at once
// with 128 + the signal.  Should the program not have ended a little under
// a second after the signal was put to it, the process exits so too.
#pragma once

#include <string>

namespace winshim::backend::signals {

// Start-up, first of all (the host's main): the handlers, the pipe and the
// watch over the second.  False when they cannot be had, with *why (when
// given) one line saying so; the signals then keep their default action.
bool Install(std::string *why = nullptr);
// The handlers as they were before Install, and nothing pending (tests).
void Remove();

// The back end in use: whether the program's main window is on its
// desktop.  Only then can a signal be put to the program.
void SetProgramAnswers(bool answers);

// Readable once a signal has been put to the program, until Take; -1 when
// no pipe could be made (poll() passes over it then).
int WakeFd();
// The signal put to the program (SIGINT or SIGTERM), once; 0 for none.
// Empties the pipe.
int Take();
// Whether Take would give a signal now, without a system call: for a back
// end that looks at every wait but does not sleep (virtual time).
bool Pending();

}  // namespace winshim::backend::signals
