// The platform's clock.  Real time by default; with the headless screen
// and a script, virtual time that starts at 0 and moves only when told to,
// so that timers fire and devices record exactly as they would by real
// time, but deterministically.
#pragma once

#include <cstdint>
#include <functional>

namespace winshim::clock {

// Microseconds since the platform started (or since virtual time began).
uint64_t Now();
bool IsVirtual();

// Switches to virtual time at 0.  Done once at start-up, before any device
// or timer exists (tests may call it again to start over).
void UseVirtual();
// Back to real time (tests).
void UseReal();

// Virtual time only: moves the clock forward by `us`.  Every listener runs
// at each point where something it asked for falls due, in time order, on
// the calling thread, with Now() reading that point.
void Advance(uint64_t us);

// Virtual time only: as Advance, up to the platform time `until`, but it
// stops at the moment a listener's run raised a wake (see Wake) and returns
// true; false when it reached `until` without one.  A wake already pending
// stops it at once.
bool AdvanceUntilWake(uint64_t until);

// Something that acts as time passes (a device recording).  Due() says when
// it next needs to run (UINT64_MAX for never); it is asked with the clock's
// lock held, so it must not call the clock.  Run() is called with Now() at
// or after that time and must move Due() past it.
//   - Virtual time: Advance runs them.
//   - Real time: the thread that waits for messages runs them itself
//     (RunDue, with NextDue in its wait's deadline), so that a device it
//     opened needs no thread of its own and its blocks cost that thread no
//     wake beyond the one it takes for the block anyway.  Only code on that
//     thread adds them (ServesListeners tells).
struct Listener {
    std::function<uint64_t()> due;
    std::function<void()> run;
};
int AddListener(Listener listener);
void RemoveListener(int id);

// Real time: the calling thread waits for messages and runs the listeners
// (the window system says so when the thread first sets a timer).
void ServeListenersHere();
// Whether listeners added on the calling thread will be run: virtual time,
// or this is the thread that serves them.
bool ServesListeners();
// Real time: the earliest Due() of the listeners (UINT64_MAX for none, and
// always in virtual time, where Advance runs them); RunDue runs every one
// that is due by Now().
uint64_t NextDue();
void RunDue();

// ---- the waiting thread's wake
//
// Something the thread waiting for messages has to look at happened
// elsewhere: a wave block became done.  Wake() may be called from any
// thread, and from a listener's run.  A wake from another thread makes
// WakeFd() readable, for the back ends to sleep on beside their own input
// (they read it empty when it is); a wake from a listener is noted only, the
// thread running it being awake already.  TakeWake() tells the waiting
// thread whether one came since it last asked.
void Wake();
int WakeFd();
bool TakeWake();
// Also called by Wake() from another thread: for a back end whose wait
// cannot include WakeFd (SDL's own event wait).  nullptr for none.
void SetWakeHook(void (*hook)());
// Reads WakeFd empty (a back end, once it saw it readable).
void DrainWakeFd();

}  // namespace winshim::clock
