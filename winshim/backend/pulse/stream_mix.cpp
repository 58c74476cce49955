// Streams mixed into one timeline.  See stream_mix.h.
#include "backend/pulse/stream_mix.h"

#include <algorithm>
#include <cstring>

namespace winshim::pulse {

void StreamMix::Add(uint32_t id) { streams_.try_emplace(id); }

void StreamMix::Remove(uint32_t id) { streams_.erase(id); }

void StreamMix::SetCounted(uint32_t id, bool counted) {
    auto it = streams_.find(id);
    if (it != streams_.end()) it->second.counted = counted;
}

void StreamMix::Push(uint32_t id, const uint8_t *bytes, size_t count) {
    auto it = streams_.find(id);
    if (it == streams_.end() || count == 0) return;
    std::vector<uint8_t> &to = it->second.bytes;
    if (bytes)
        to.insert(to.end(), bytes, bytes + count);
    else
        to.resize(to.size() + count, bits_ == 8 ? 0x80 : 0);
    if (!it->second.joined) it->second.behind = true;
    it->second.joined = true;
}

size_t StreamMix::Pending(uint32_t id) const {
    auto it = streams_.find(id);
    return it == streams_.end() ? 0 : it->second.bytes.size();
}

size_t StreamMix::Mix(std::vector<uint8_t> *out, uint64_t now_us) {
    // The furthest ahead, then the least any stream that keeps up has:
    // the mix advances by that.  A stream with less than the furthest
    // holds the mix back from then on, for stall_us_ at most.
    // A stream that joins, or comes back from a stall, brings what it
    // recorded meanwhile: the part older than what the others that kept up
    // have waiting is of time the mix has gone past, and goes.
    bool keeping = false;
    size_t kept = 0;
    for (const auto &[id, s] : streams_)
        if (s.joined && s.counted && !s.behind) {
            keeping = true;
            kept = std::max(kept, s.bytes.size());
        }
    for (auto &[id, s] : streams_) {
        if (!s.behind || s.bytes.empty()) continue;
        s.behind = false;
        if (!keeping || s.bytes.size() <= kept) continue;
        const size_t old = (s.bytes.size() - kept) / frame_ * frame_;
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(old));
    }
    size_t most = 0;
    for (const auto &[id, s] : streams_)
        if (s.joined) most = std::max(most, s.bytes.size());
    size_t n = most;
    for (auto &[id, s] : streams_) {
        if (!s.joined || !s.counted) continue;
        if (s.bytes.size() >= most) {
            s.held_since = 0;
            continue;
        }
        if (s.held_since == 0) s.held_since = now_us;
        if (now_us - s.held_since <= stall_us_) {
            n = std::min(n, s.bytes.size());
        } else {
            s.held_since = 0;  // stalled: silent until it comes back
            s.behind = true;
        }
    }
    n -= n % frame_;
    if (n == 0) return 0;

    const size_t at = out->size();
    // Sums are held wide, then saturated: 16-bit signed, or 8-bit about 128.
    std::vector<int32_t> sum(bits_ == 8 ? n : n / 2, 0);
    for (auto &[id, s] : streams_) {
        const size_t take = std::min(n, s.bytes.size());
        const uint8_t *p = s.bytes.data();
        if (bits_ == 8) {
            for (size_t i = 0; i < take; ++i) sum[i] += int32_t(p[i]) - 128;
        } else {
            for (size_t i = 0; i + 1 < take; i += 2) sum[i / 2] += int16_t(uint16_t(p[i] | p[i + 1] << 8));
        }
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(take));
    }
    out->resize(at + n);
    uint8_t *o = out->data() + at;
    if (bits_ == 8) {
        for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(std::clamp(sum[i], -128, 127) + 128);
    } else {
        for (size_t i = 0; i < n / 2; ++i) {
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(sum[i], -32768, 32767)));
            o[2 * i] = static_cast<uint8_t>(v & 0xff);
            o[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return n;
}

}  // namespace winshim::pulse
