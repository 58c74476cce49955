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

// Something that acts as virtual time passes (a device recording, a timer).
// Due() says when it next needs to run (UINT64_MAX for never); it is asked
// with the clock's lock held, so it must not call the clock.  Run() is
// called with Now() at that time and must move Due() past it.  Listeners register while virtual time is
// on; in real time they keep their own threads.
struct Listener {
    std::function<uint64_t()> due;
    std::function<void()> run;
};
int AddListener(Listener listener);
void RemoveListener(int id);

}  // namespace winshim::clock
