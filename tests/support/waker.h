// Wakes the thread waiting for messages at given moments of virtual time,
// as a wave device's blocks becoming done would: for tests of timers, which
// coalesce with such wakes and otherwise wait their tolerance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"

namespace test_support {

// Every `step_ms` from `step_ms` to `until_ms`, inclusive.
inline std::vector<uint64_t> Every(uint64_t step_ms, uint64_t until_ms) {
    std::vector<uint64_t> out;
    for (uint64_t t = step_ms; t <= until_ms; t += step_ms) out.push_back(t);
    return out;
}

class Waker {
public:
    explicit Waker(std::vector<uint64_t> at_ms) : state_(std::make_shared<State>()) {
        state_->at = std::move(at_ms);
        std::shared_ptr<State> s = state_;
        winshim::clock::Listener l;
        l.due = [s] { return s->next < s->at.size() ? s->at[s->next] * 1000 : UINT64_MAX; };
        l.run = [s] {
            ++s->next;
            winshim::clock::Wake();
        };
        id_ = winshim::clock::AddListener(std::move(l));
    }
    ~Waker() { winshim::clock::RemoveListener(id_); }
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;

private:
    struct State {
        std::vector<uint64_t> at;
        size_t next = 0;
    };
    std::shared_ptr<State> state_;
    int id_ = 0;
};

}  // namespace test_support
