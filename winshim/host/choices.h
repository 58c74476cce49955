// The platform's own choices for the main window, made in its window menu
// and remembered between runs (host/remembered.h):
//
//   Listen to  >  what device 0 records from (winmm::ListenChoices)
//   Always on top
//   Full screen     F11
//   Zoom       >  1x 2x 3x 4x
//
// and a sound file dropped on a window, which device 0 then plays.  What is
// chosen takes effect at once; the program notices nothing.  Only what the
// user chooses is written to the settings file, and the main window's place
// when it closes.
#pragma once

#include <string>

namespace winshim::host {

struct ChoicesStart {
    std::string program;        // for messages and the lock's name
    std::string settings_path;  // "": nothing is remembered in this run
    bool on_top = false;
    bool fullscreen = false;
    int scale = 1;
    // The remembered place of the main window (used only when `has_place`
    // and no other process of the program has its window up).
    bool has_place = false;
    int place_x = 0, place_y = 0;
};

// Installs the window menu's items, F11, dropped files and, with a settings
// path, the remembering; the main window takes `on_top` and `fullscreen`
// once it is shown.
void StartChoices(const ChoicesStart &start);

// The main window's place as it is now, remembered (the process calls it
// when WinMain returns with the window still there; its destruction calls
// it too).
void RememberMainWindowPlace();

}  // namespace winshim::host
