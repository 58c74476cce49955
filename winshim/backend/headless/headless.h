// The headless desktop: a virtual screen in memory that keeps every
// window's last picture, and the automation script played as the input.
//
// Without a script time is real: WaitInput sleeps until its deadline and no
// input ever comes, except a quit when the process gets SIGINT or SIGTERM.
// With a script time is virtual, from 0, and moves only while the script
// waits: WaitInput carries out the commands one after another, each as the
// input it stands for, and a `wait` moves the clock up to the deadline it is
// given or to the end of the wait, whichever comes first (a wait cut short
// by a deadline goes on at the next call).  When the script is over, the
// windows still open are closed topmost first, each asked once, as a user
// would; when none is left to ask, the program is told to quit.
//
// Desktop and ScriptPlayer are what any back end needs to play a script:
// the sdl one keeps a Desktop from the same notifications and lets real
// time pass where this one moves the virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/script.h"

namespace winshim::headless {

extern const backend::Backend kBackend;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr uint32_t kDesktopColour = 0x008080;  // where no window is

// The windows as the window system announced them, with their pictures.
class Desktop {
public:
    struct Window {
        backend::WindowInfo info;
        // The window system's last picture of it, outer size (no pixels
        // until one was presented): read in place, as Backend::Present allows.
        gdi::Surface picture;
        bool HasPicture() const;
    };

    void Created(const backend::WindowInfo &info);
    void Changed(const backend::WindowInfo &info);
    void Destroyed(int id);
    // The window's whole picture, kept as a view (see Backend::Present).
    void Presented(int id, const gdi::Surface &pixels);
    void Clear() { windows_.clear(); }

    const Window *Find(int id) const;
    const Window *Active() const;
    // The first window made that belongs to no other and is still there.
    const Window *Main() const;
    const Window *ActiveOrMain() const;
    // Top of the stack first.
    std::vector<const Window *> InZOrder() const;
    // width × height pixels of the desktop colour with every visible,
    // unminimized window on it, stacked in order.
    std::vector<uint32_t> Compose(int width, int height) const;
    // The client area of the active (or main) window; false when there is
    // none to take.
    bool ClientPicture(std::vector<uint32_t> *pixels, int *width, int *height) const;

private:
    std::map<int, Window> windows_;  // by id: creation order
};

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

    Script script_;
    size_t next_ = 0;          // the command to carry out next
    bool waiting_ = false;     // inside the `wait` at next_
    uint64_t wait_end_ = 0;
    std::deque<backend::InputEvent> pending_;  // what the last command still has to give
    std::set<int> asked_to_close_;             // the close-down after the last command
};

// Start-up, before Init: the script to play (WINSHIM_SCRIPT).  Init then
// makes the platform clock virtual.
void SetScript(Script script);
// True when there is no script, or every command of it has been carried out.
bool ScriptFinished();

// What a command that cannot be carried out leads to: `message` is one line
// naming the script line ("script line 4: no window to close").  By default
// it is written to stderr and the process ends with status 3.  When a
// replacement returns (tests), the rest of the script is dropped and the
// program is told to quit.
extern std::function<void(const std::string &message)> g_script_failed;

// The headless screen as shown now.
std::vector<uint32_t> ComposeScreen();
// What the headless desktop knows of a window; nullptr for none.
const backend::WindowInfo *KnownWindow(int id);
// The last picture presented for the window; empty if none.
std::vector<uint32_t> WindowPicture(int id);

// Forgets the windows, the script and the failure handler (tests).
void ResetForTests();

}  // namespace winshim::headless
