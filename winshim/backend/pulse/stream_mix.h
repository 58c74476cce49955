// Several streams of one format mixed into one timeline, sample by sample,
// summed with saturation: what an application plays through several
// streams at once (two tabs of a browser, a player and its notification
// sound), heard as one.
//
// Each stream hands over what it has recorded, in pieces of any size.  The
// mix advances only by what every stream that keeps up has delivered, so
// that no stream's sound is cut short or stretched, and no faster than
// one of them.  A stream that has held the mix back for longer than a
// bound (it stalled) no longer does: what it has is mixed in, the rest of
// its share is silence, and when it brings sound again it joins at the
// mix's position, what it brings of the time the mix has gone past let go.  (The bound is in time, not in bytes: a
// stream whose sound comes a poll later than another's, on a loaded machine, is not stalled.)  A stream joins the mix
// with its first bytes, at the mix's position (a backlog it starts with is let go the same way); one that is not
// counted (a paused one) holds nothing back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace winshim::pulse {

class StreamMix {
public:
    // Samples of `bits` (8: unsigned, 16: signed little-endian), frames of
    // `frame` bytes; a stream that has held the mix back for more than
    // `stall_us` microseconds stops holding it.
    StreamMix(int bits, size_t frame, uint64_t stall_us) : bits_(bits), frame_(frame), stall_us_(stall_us) {}

    // A stream known by `id` (a new one waits for its first bytes; one
    // already there is kept).
    void Add(uint32_t id);
    // The stream goes, with what it had not yet had mixed.
    void Remove(uint32_t id);
    void Clear() { streams_.clear(); }
    // Whether stream `id` holds the mix back while it brings nothing (a
    // paused stream does not).  Streams are counted when added.
    void SetCounted(uint32_t id, bool counted);

    // What stream `id` has recorded now; nullptr is `count` bytes of
    // silence (a hole in the stream).
    void Push(uint32_t id, const uint8_t *bytes, size_t count);
    // Bytes stream `id` has brought that are not yet mixed.
    size_t Pending(uint32_t id) const;

    // Mixes what every stream that keeps up has brought onto the end of
    // `out`, and returns how many bytes that was; `now_us` is the time now,
    // in microseconds on a steady clock.
    size_t Mix(std::vector<uint8_t> *out, uint64_t now_us);

private:
    struct Stream {
        std::vector<uint8_t> bytes;  // brought, not yet mixed
        bool joined = false;         // has brought bytes
        bool counted = true;
        uint64_t held_since = 0;  // has held the mix back since (0: does not)
        bool behind = false;      // joined or stalled: aligned when it next brings sound
    };

    const int bits_;
    const size_t frame_;
    const uint64_t stall_us_;
    std::map<uint32_t, Stream> streams_;
};

}  // namespace winshim::pulse
