// The headless desktop: a virtual screen in memory that keeps every
// window's last picture (a Desktop, desktop.h), and the automation script
// played as the input (script_player.h).
//
// Without a script time is real: WaitInput sleeps until its deadline and no
// input ever comes, except an interrupt when the process gets SIGINT or
// SIGTERM (backend/signals.h), which a script does not keep waiting either.
// With a script time is virtual, from 0, and moves only while the script
// waits: WaitInput carries out the commands one after another, each as the
// input it stands for, and a `wait` moves the clock up to the deadline it is
// given or to the end of the wait, whichever comes first (a wait cut short
// by a deadline goes on at the next call).
#pragma once

#include <cstdint>
#include <vector>

#include "backend/backend.h"
#include "backend/script.h"
#include "backend/script_player.h"

namespace winshim::headless {

extern const backend::Backend kBackend;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Start-up, before Init: the script to play (WINSHIM_SCRIPT).  Init then
// makes the platform clock virtual.
void SetScript(backend::Script script);
// True when there is no script, or every command of it has been carried out.
bool ScriptFinished();

// The headless screen as shown now.
std::vector<uint32_t> ComposeScreen();
// What the headless desktop knows of a window; nullptr for none.
const backend::WindowInfo *KnownWindow(int id);
// The last picture presented for the window; empty if none.
std::vector<uint32_t> WindowPicture(int id);

// Forgets the windows, the script and the failure handler (tests).
void ResetForTests();

}  // namespace winshim::headless
