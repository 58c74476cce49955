// The thread's message queue, its timers and the input that feeds it.
//
// A message is looked for in this order: posted messages (PostMessageA,
// and what TranslateMessage makes), input (mouse and keys), WM_QUIT once
// PostQuitMessage asked for it, WM_PAINT for a window with something to
// paint, and last WM_TIMER for a timer that is due.  WM_PAINT and WM_TIMER
// are never queued: they are made when nothing comes before them, so there
// is never more than one of each pending.  A due timer is given only while
// the thread is awake for another reason (it took input or a message, or
// was woken: a wave block became done), or once it is its tolerance late
// (timer.cpp).  With nothing to give, the thread presents what changed on
// the screen and waits in the back end's WaitInput until a wake, the next
// timer's latest moment, or the moment a device it runs has a block to make
// (clock::NextDue).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "backend/backend.h"

namespace winshim::user {

// ---- messages (the program's calls without trace and fault point)

bool PostInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window's procedure (DefWindowProc's defaults for a window with
// none); 0 for no window.
LRESULT SendInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// As GetMessageA: 1, 0 for WM_QUIT, -1 for bad arguments.
BOOL GetInternal(MSG *msg, HWND hwnd, UINT first, UINT last);
BOOL PeekInternal(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateInternal(const MSG *msg);
LRESULT DispatchInternal(const MSG *msg);
void PostQuitInternal(int exit_code);
LRESULT DefWindowProcInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The modal loop of dialogs, message boxes and menu tracking: takes and
// dispatches every message (timers to their windows included) until
// `ended()` is true, checked before each message and after each input.
// `filter`, if given, sees each message first and returns true when it has
// dealt with it (a dialog's keys).  A WM_QUIT ends the loop and is posted
// again, so that every loop out to the program's own ends in turn.  Returns
// 1 when `ended()` ended it, 0 when WM_QUIT did.
int RunModalLoop(const std::function<bool()> &ended, const std::function<bool(MSG &)> &filter = {});

// Queues an input message (input.cpp): after the posted ones.
void PostInputMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Drops the posted and input messages for a window (it is being destroyed).
void ForgetMessages(HWND hwnd);
// Sends WM_TIMECHANGE to every top-level window: the system clock was set.
void BroadcastTimeChange();

// DefWindowProc asks these first, in ascending order: a later part of the
// window system answering some message (the menus answer SC_KEYMENU and
// SC_MOUSEMENU).  True with *result when it answered.
using DefaultHandler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT *result)>;
constexpr int kMenuDefaults = 10;
// Replaces the handler at `order`; an empty one removes it.
void SetDefaultHandler(int order, DefaultHandler handler);

// ---- timers

UINT_PTR SetTimerInternal(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
bool KillTimerInternal(HWND hwnd, UINT_PTR id);
void KillWindowTimers(HWND hwnd);
// Whether the window's timer `id` runs `proc` (DispatchMessage calls only
// the procedure of a live timer).
bool TimerHasProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);
// Timers the message filter lets through: the earliest due one, if it is
// due by `now` and the thread is `awake` (or it is its tolerance late);
// with `remove` it is next due one period from now.
bool TakeTimer(const std::function<bool(HWND)> &admits, uint64_t now, bool awake, bool remove, MSG *msg);
// The latest moment the next timer the filter lets through is given to a
// thread asleep: its due time plus its tolerance (its due time when `owed`,
// a wake waiting for a tick); UINT64_MAX for none.
uint64_t NextTimerDue(const std::function<bool(HWND)> &admits, bool owed = false);
// How late a timer of `hwnd` may come when nothing wakes the thread: 100 ms
// while the window is shown, 1000 ms while it (or its top-level window) is
// minimized or hidden; thread timers (no window) as shown.
uint64_t TimerToleranceUs(HWND hwnd);
constexpr UINT kTimerGranularityMs = 10;
// The period a timer asking for `ms` gets.
uint64_t TimerPeriodUs(UINT ms);
void ResetTimersForTests();

// ---- input

// Turns one event of the back end into messages (input.cpp).
void DeliverInput(const backend::InputEvent &event);
// The key state follows the key messages as they are taken from the queue.
void NoteKeyTaken(const MSG &msg);
// Whether a key is down as far as the messages taken so far tell.
bool KeyDown(int vk);
// The mouse pointer on the screen as the last mouse event put it.
POINT CursorPos();
// The character a key types, as TranslateMessage makes it: 0 for none.
char KeyCharacter(int vk, bool shift, bool ctrl, bool alt);

void ResetQueueForTests();
void ResetInputForTests();

}  // namespace winshim::user
