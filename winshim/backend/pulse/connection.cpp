// The sound server's connection and its main loop.  See connection.h.
#include "backend/pulse/connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace winshim::pulse {

// Runs one server connection on a main loop that the owner turns from its own thread. Start comes
// first, then Connect; WaitReady, Turn and Iterate run the loop, and the owner's callbacks fire
// from inside those turns. Drop leaves no context and may set a retry time, which ConnectWhenDue
// compares with the clock.
Connection::Connection(std::function<void()> on_state, std::function<void()> on_event)
    : on_state_(std::move(on_state)), on_event_(std::move(on_event)) {}

Connection::~Connection() {
    // The context and the wake event both live on the loop, so they go before it. Members a failed
    // Start left unset are skipped.
    Drop();
    if (wake_event_) pa_mainloop_get_api(loop_)->io_free(wake_event_);
    if (wake_fd_ >= 0) close(wake_fd_);
    if (loop_) pa_mainloop_free(loop_);
}

bool Connection::Start() {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    // The loop's own wake-up (pa_mainloop_wakeup) is lost when it comes
    // before the loop polls; a counter that stays readable until read is not.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return false;
    wake_event_ = pa_mainloop_get_api(loop_)->io_new(
        pa_mainloop_get_api(loop_), wake_fd_, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *) {
            // One read takes the whole count and zeroes it, so three Wakes before a turn cost one
            // dispatch.
            uint64_t count;
            if (read(fd, &count, sizeof count) < 0) {
                // Read empty already: nothing to do.
            }
        },
        nullptr);
    return wake_event_ != nullptr;
}

void Connection::Wake() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
        // The counter cannot overflow from these writes; nothing to do.
    }
}

void Connection::Connect() {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Korvane");
    if (!context_) return;
    pa_context_set_state_callback(
        context_,
        [](pa_context *, void *self) {
            if (const auto &call = static_cast<Connection *>(self)->on_state_) call();
        },
        this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
            if (const auto &call = static_cast<Connection *>(self)->on_event_) call();
        },
        this);
    // The state callback can run inside this call and drop the context itself; the Drop here then
    // finds none and returns.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Drop();
}

void Connection::ConnectWhenDue() {
    if (!context_ && pa_rtclock_now() >= retry_at_) Connect();
}

void Connection::Drop(pa_usec_t retry_us) {
    if (retry_us) retry_at_ = pa_rtclock_now() + retry_us;
    if (!context_) return;
    // Disconnecting changes the state, so the callbacks are cleared first or the owner would be
    // called back from within Drop.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool Connection::WaitReady(Clock::time_point deadline) {
    // A state callback may drop the context while the loop turns.
    while (context_ && pa_context_get_state(context_) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || !Turn(deadline)) return false;
    }
    return context_ != nullptr;
}

bool Connection::Turn(Clock::time_point deadline) {
    int timeout_us = -1;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // With 3 s left this is 3000000. A wait beyond INT_MAX microseconds, about 35 minutes,
        // ends early but still returns true, so callers loop on their own condition.
        timeout_us = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    }
    return pa_mainloop_prepare(loop_, timeout_us) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
           pa_mainloop_dispatch(loop_) >= 0;
}

void Connection::Iterate() {
    if (!loop_) return;
    // Dispatching can make more work ready, so it repeats until a pass handles nothing or fails.
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

void Connection::Subscribe(pa_subscription_mask_t mask) {
    if (pa_operation *op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
}

}  // namespace winshim::pulse
