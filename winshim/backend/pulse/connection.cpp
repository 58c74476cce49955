// The sound server's connection and its main loop.  See connection.h.
#include "backend/pulse/connection.h"

namespace winshim::pulse {

Connection::Connection(std::function<void()> on_state, std::function<void()> on_event)
    : on_state_(std::move(on_state)), on_event_(std::move(on_event)) {}

Connection::~Connection() {
    Drop();
    if (loop_) pa_mainloop_free(loop_);
}

bool Connection::Start() {
    loop_ = pa_mainloop_new();
    return loop_ != nullptr;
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
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Drop();
}

void Connection::ConnectWhenDue() {
    if (!context_ && pa_rtclock_now() >= retry_at_) Connect();
}

void Connection::Drop(pa_usec_t retry_us) {
    if (retry_us) retry_at_ = pa_rtclock_now() + retry_us;
    if (!context_) return;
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
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 0 && pa_mainloop_prepare(loop_, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
           pa_mainloop_dispatch(loop_) >= 0;
}

void Connection::Iterate() {
    if (!loop_) return;
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

void Connection::Subscribe(pa_subscription_mask_t mask) {
    if (pa_operation *op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
}

}  // namespace winshim::pulse
