// SDL counts the users of each of its subsystems (and of the event queue
// every one of them starts) without a lock, so two threads starting or
// stopping parts of SDL at the same moment can leave it half started.  The
// video starts and stops on the UI thread and the audio capture on its own
// thread: every SDL_InitSubSystem and SDL_QuitSubSystem in winshim, and
// the SDL_SetHint calls before them, hold this lock.  Timed, so that a
// start stuck inside SDL (a sound server that never answers) cannot hang
// the other side for good.
#pragma once

#include <mutex>

namespace winshim::sdl {

inline std::timed_mutex &SubsystemLock() {
    static std::timed_mutex lock;
    return lock;
}

}  // namespace winshim::sdl
