// Real windows on the desktop through SDL2's video (WINSHIM_VIDEO=sdl).
//
// Every top-level window is one borderless SDL window: winshim draws the
// frame, caption and menu bar into the picture itself, as on the headless
// screen, and moving a window by its caption is the window system's doing
// (it asks for the new place through WindowChanged).  A window that
// appears without being activated (a pop-up menu) is made one the desktop
// neither manages nor focuses (override-redirect on X11).  Pictures are copied
// straight into the window's surface, without OpenGL: SDL is started with
// framebuffer acceleration off, so neither libGL nor Mesa is loaded unless
// the user asks for it through SDL's own environment variables.  On a
// Wayland desktop without XWayland SDL has no such surface; there
// SDL_FRAMEBUFFER_ACCELERATION=1 (or SDL_VIDEODRIVER=x11 with XWayland) is
// needed, and the first picture that cannot be shown says so on stderr.
//
// Only the x11 driver is tried, and wayland after it when WAYLAND_DISPLAY
// is set (SDL_VIDEODRIVER overrides that), so that a text console never
// turns into a full-screen window.
//
// Time is real.  WaitInput sleeps until input comes or the deadline passes
// (on X11 in poll() on the server connection itself, x11_wait.h; elsewhere
// in SDL); SIGINT and SIGTERM become Quit.  With a script (SetSdlScript) the
// commands are carried out as on the headless screen, but `wait` lets real
// time pass and real input still comes through meanwhile.
//
// Threads: everything here runs on the program's UI thread.  SDL's start
// and stop are not safe on two threads at once, and the audio capture
// starts SDL's audio on a thread of its own: the video holds
// SubsystemLock() (init_lock.h) around SDL_InitSubSystem and
// SDL_QuitSubSystem, as every part of winshim that starts or stops part of
// SDL must.  The video is best started before any wave-input source is
// made, so that it never waits for a sound server that does not answer.
#pragma once

#include "backend/backend.h"
#include <string>

#include "backend/headless/script.h"

namespace winshim::sdl {

// The table (its name is "sdl"); FindBackend lists it when the build has it.
extern const backend::Backend kVideoBackend;
const backend::Backend *SdlVideoBackend();

// WINSHIM_SCALE: every window is shown `scale` times larger (1 to 4; other
// values are clamped), pixel for pixel, and mouse positions are divided
// back.  May be called before Init or while windows are open (they are
// resized and placed again).  The screen the window system sees is the
// display's usable area divided by the scale.
void SetSdlScale(int scale);
int SdlScale();

// Start-up, before Init: what docks and task bars match the windows with
// (WM_CLASS on X11, the application id on Wayland): the program's `name`
// and the `klass` of its desktop entry.
void SetSdlAppIdentity(const std::string &name, const std::string &klass);

// WINSHIM_SCALE=auto: the whole number the display's DPI suggests,
// round(DPI / 96) from 1 to 4.  The DPI is SDL's for the first display,
// else (on X11) the X server's screen size in pixels and millimetres; 1 when
// neither tells or the video is not started yet (call it after Init).
int AutoScale();
// The same rule for a given DPI: 1 for anything not positive.
int ScaleForDpi(float dpi);

// Start-up, before Init: the automation script (WINSHIM_SCRIPT) to play;
// Shutdown drops it.
void SetSdlScript(headless::Script script);
// True when there is no script, or every command of it has been carried out.
bool SdlScriptFinished();

}  // namespace winshim::sdl
