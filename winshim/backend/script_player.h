// The automation script played as the input, one command after another,
// against the desktop a back end keeps.  Time passes in the back end's
// way: the headless screen moves its virtual clock, the sdl one lets real
// time pass while real input still comes through.  When the script is
// over, the windows still open are closed topmost first, each asked once,
// as a user would; when none is left to ask, the program is told to quit.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/desktop.h"
#include "backend/script.h"

namespace winshim::backend {

// Plays a script against a desktop, one input at a time.
class ScriptPlayer {
public:
    // Lets time pass until `until` (platform clock), or until real input
    // comes first: then true with it.
    using PassTime = std::function<bool(uint64_t until, backend::InputEvent *event)>;

    ScriptPlayer() = default;
    explicit ScriptPlayer(Script script) : script_(std::move(script)) {}

    // WaitInput's work: true with the next input, false once the clock has
    // reached the deadline.  `screen_width` × `screen_height` is what `shot`
    // takes of the screen.
    bool Next(const Desktop &desktop, int screen_width, int screen_height, uint64_t deadline,
              const PassTime &pass_time, backend::InputEvent *event);
    bool Finished() const;

private:
    bool Carry(const Desktop &desktop, int screen_width, int screen_height, backend::InputEvent *event);
    bool Fail(const Desktop &desktop, const Command &c, const std::string &why, backend::InputEvent *event);
    bool CloseDown(const Desktop &desktop, backend::InputEvent *event);
    void QueueKeyStroke(const KeyStroke &k, int window);
    backend::InputEvent TakePending();

    Script script_;
    size_t next_ = 0;          // the command to carry out next
    bool waiting_ = false;     // inside the `wait` at next_
    uint64_t wait_end_ = 0;
    // What the last command still has to give: pending_[given_] on.  Every
    // command's events are given before the next command is carried out, so
    // the vector is emptied each time and keeps its storage: once it has
    // held the largest command's, a long run allocates nothing for them.
    std::vector<backend::InputEvent> pending_;
    size_t given_ = 0;
    std::set<int> asked_to_close_;             // the close-down after the last command
};

// What a command that cannot be carried out leads to: `message` is one line
// naming the script line ("script line 4: no window to close").  By default
// it is written to stderr and the process ends with status 3.  When a
// replacement returns (tests), the rest of the script is dropped and the
// program is told to quit.
extern std::function<void(const std::string &message)> g_script_failed;

}  // namespace winshim::backend
