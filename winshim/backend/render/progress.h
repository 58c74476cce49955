// The render's progress line on a terminal: how far, how fast, how long
// still.  Nothing at all when stderr is not a terminal.
#pragma once

#include <cstdint>

namespace winshim::render {

class Progress {
public:
    // `length` in seconds of sound, or below 0 when it is not known (a
    // stream): the line then shows how far only.
    void Start(bool terminal, double length);
    // `done` seconds of the file rendered, virtual time `at`; written at
    // most five times a second.
    void Show(double done, double at);
    // Clears the line, once.
    void Done();

private:
    bool terminal_ = false;
    bool shown_ = false;
    double length_ = -1;
    uint64_t start_ns_ = 0, last_ns_ = 0;
};

}  // namespace winshim::render
