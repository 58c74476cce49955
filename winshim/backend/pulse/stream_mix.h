// Several streams of one format mixed into one timeline, sample by sample,
// summed with saturation: what an application plays through several
// streams at once (two tabs of a browser, a player and its notification
// sound), heard as one.
//
// Each stream hands over what it has recorded, in pieces of any size.  The
// mix advances only by what every stream that keeps up has delivered, so
// that no stream's sound is cut short or stretched.  A stream more than
// `lag` bytes behind the one furthest ahead no longer holds the others
// back: what it has is mixed in and the rest of its share is silence, and
// what it brings later joins at the mix's position then.  A stream joins
// the mix with its first bytes, at the mix's position; one that is not
// counted (a paused one) holds nothing back either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace winshim::pulse {

class StreamMix {
public:
    // Samples of `bits` (8: unsigned, 16: signed little-endian), frames of
    // `frame` bytes; a stream behind by more than `lag` bytes stops
    // holding the mix.
    StreamMix(int bits, size_t frame, size_t lag) : bits_(bits), frame_(frame), lag_(lag) {}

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
    // `out`, and returns how many bytes that was.
    size_t Mix(std::vector<uint8_t> *out);

private:
    struct Stream {
        std::vector<uint8_t> bytes;  // brought, not yet mixed
        bool joined = false;         // has brought bytes
        bool counted = true;
    };

    const int bits_;
    const size_t frame_;
    const size_t lag_;
    std::map<uint32_t, Stream> streams_;
};

}  // namespace winshim::pulse
