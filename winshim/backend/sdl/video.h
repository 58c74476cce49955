// Real windows on the desktop through SDL2's video (WINSHIM_VIDEO=sdl).
//
// Every top-level window is one borderless SDL window: winshim draws the
// frame, caption and menu bar into the picture itself, as on the headless
// screen.  The caption is a drag area (SDL_SetWindowHitTest) that the window
// manager or compositor acts on, where one moves windows; without a window
// manager the window system drags the window itself and asks for each new
// place through WindowChanged.  Either way the place the desktop reports is
// the window's place.  A window that appears without being activated (a
// pop-up menu) is made one the desktop neither manages nor focuses
// (override-redirect on X11); on Wayland, where a client cannot place such
// a window, it is drawn inside the active window instead.  Pictures are
// copied straight into the window's surface, without OpenGL: SDL is started
// with framebuffer acceleration off, so neither libGL nor Mesa is loaded
// unless the user asks for it through SDL's own environment variables.
// On native Wayland, where SDL has no such surface, the pictures go into
// SDL's wl_surface through wl_shm (wayland_present.h), and SDL makes no
// EGL surface for the windows; only where that cannot start is the
// acceleration turned on (the user's SDL_FRAMEBUFFER_ACCELERATION wins).
// Docks match the windows by SetSdlAppIdentity; what SDL does not set on
// X11 is in x11_desktop.h.
//
// Only the x11 driver is tried, and wayland after it when WAYLAND_DISPLAY
// is set (SDL_VIDEODRIVER overrides that), so that a text console never
// turns into a full-screen window.
//
// Time is real.  WaitInput sleeps until input comes or the deadline passes
// (on X11 in poll() on the server connection itself, x11_wait.h; elsewhere
// in SDL); SIGINT and SIGTERM become Interrupt (backend/signals.h).  With a script (SetSdlScript) the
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

#include <string>

#include "backend/backend.h"
#include "backend/script.h"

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
// The scale chosen (while a window fills its screen, the one it goes back to).
int SdlScale();

// Window `id` fills the screen it is on, at the largest whole scale that
// fits it whole, centred on black (every other window shown at that scale
// meanwhile), or goes back to its place and the scale before.  Asked for
// before the window shows, it is done when it does.  False when there is
// no such window or no video.
bool SetSdlFullscreen(int id, bool on);
bool SdlFullscreen(int id);

// Start-up, before Init: what docks and task bars match the windows with
// (WM_CLASS on X11, the application id on Wayland): the program's `name`
// and the `klass` of its desktop entry.
void SetSdlAppIdentity(const std::string &name, const std::string &klass);

// WINSHIM_SCALE=auto: the whole number the display's DPI suggests,
// round(DPI / 96) from 1 to 4.  The DPI is, on X11, the desktop's
// `Xft.dpi` first; then SDL's for the first display; else (on X11) the X
// server's screen size in pixels and millimetres; 1 when none tells or the
// video is not started yet (call it after Init).
int AutoScale();
// The same rule for a given DPI: 1 for anything not positive.
int ScaleForDpi(float dpi);

// Start-up, before Init: the automation script (WINSHIM_SCRIPT) to play;
// Shutdown drops it.
void SetSdlScript(backend::Script script);
// True when there is no script, or every command of it has been carried out.
bool SdlScriptFinished();

}  // namespace winshim::sdl
