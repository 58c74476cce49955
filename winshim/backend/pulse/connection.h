// One connection to the sound server through its PulseAudio protocol: a
// main loop of its own, turned by its owner on the owner's thread (there is
// no thread here), and the context on it.  The server is never started for
// us (PA_CONTEXT_NOAUTOSPAWN): one that is not running is not there.
//
// The owner is called back from inside the loop's turns: on every change
// of the context's state, and on every event of what it subscribed to.  A
// callback may Drop the connection.  Another thread may end a turn early
// (Wake), so that the loop's thread can sleep in it for everything it
// waits for.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace winshim::pulse {

// How long the server may take to answer: to be connected to, or a question.
constexpr std::chrono::milliseconds kAnswer{3000};

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // Either callback may be empty.
    Connection(std::function<void()> on_state, std::function<void()> on_event);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Makes the main loop; false without memory.  Once, before anything else.
    bool Start();
    // A new context, connecting (a connection that cannot even start leaves
    // none).
    void Connect();
    // Connects once the time Drop gave has come, if there is no context.
    void ConnectWhenDue();
    // Lets the context go, without calling back; a Connect after this many
    // microseconds (ConnectWhenDue) tries again.
    void Drop(pa_usec_t retry_us = 0);

    // Turns the loop until the context is ready, at most until the deadline.
    // False when it failed, went away or was not ready in time.
    bool WaitReady(Clock::time_point deadline);
    // One turn of the loop, waiting at most until the deadline
    // (Clock::time_point::max(): until something happens); false when the
    // deadline has passed or the loop failed.
    bool Turn(Clock::time_point deadline);
    // Ends a Turn under way, or the next one, at once.  From any thread,
    // once Start has made the loop.
    void Wake();
    // Whatever the loop has to do now, without waiting.
    void Iterate();

    // Asks for the events of `mask` (the context must be ready).
    void Subscribe(pa_subscription_mask_t mask);

    pa_context *context() const { return context_; }
    bool Ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

private:
    const std::function<void()> on_state_;
    const std::function<void()> on_event_;
    pa_mainloop *loop_ = nullptr;
    int wake_fd_ = -1;  // an eventfd the loop watches (Wake)
    pa_io_event *wake_event_ = nullptr;
    pa_context *context_ = nullptr;
    pa_usec_t retry_at_ = 0;  // rtclock: Connect no sooner
};

}  // namespace winshim::pulse
