// What a paced file source hands the device: the resampler's frames,
// quantised to the format the device is opened in, any number of bytes at
// a time.  A request that ends inside a frame keeps the rest of that frame
// for the next one, so that the bytes stay whole frames end to end.
// PacedFileSource is that half of such a source, its decoding left to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "winmm/resampler.h"
#include "winmm/source.h"

namespace winshim::winmm {

class PacedFrames {
public:
    // `feed` gives `rs` more input; it is called whenever `rs` has no
    // frame to make.  Both outlive this.
    PacedFrames(Resampler *rs, std::function<void()> feed) : rs_(rs), feed_(std::move(feed)) {}

    // Frames from now on are of format `f`, made of `in_channels` input
    // channels; a frame's rest kept from before is let go.
    void Open(const WAVEFORMATEX &f, unsigned in_channels);
    // Fills `out` with `count` bytes.
    size_t Produce(uint8_t *out, size_t count);
    // Goes `count` bytes ahead without making what nobody records.
    void Skip(size_t count);

private:
    size_t TakePending(uint8_t *out, size_t count);
    void MakeFrame(uint8_t *out);

    Resampler *rs_;
    std::function<void()> feed_;
    unsigned in_channels_ = 1;
    unsigned out_channels_ = 1;
    bool sixteen_ = false;
    size_t block_align_ = 1;

    uint8_t pending_[4] = {};  // one frame, at most 2 channels of 16 bits
    size_t pending_off_ = 0;
    size_t pending_len_ = 0;
};

// A source the device paces by its clock, whose bytes are the frames of
// rs_, which the source fills (Feed) as it decodes its file.  Base is
// Source or an interface derived from it.
template <class Base>
class PacedFileSource : public Base {
public:
    void Close() override { open_ = false; }
    bool Paced() const override { return true; }
    bool RunsWhileIdle() const override { return true; }
    size_t Produce(uint8_t *out, size_t count) override { return open_ ? frames_.Produce(out, count) : 0; }
    void Skip(size_t count) override {
        if (open_) frames_.Skip(count);
    }

protected:
    // Gives rs_ the input it asks for next.
    virtual void Feed() = 0;
    // Opened in format `f`, from a file of `channels` channels; rs_ is the
    // source's to configure.
    void OpenFrames(const WAVEFORMATEX &f, unsigned channels) {
        frames_.Open(f, channels);
        open_ = true;
    }

    Resampler rs_;

private:
    PacedFrames frames_{&rs_, [this] { Feed(); }};
    bool open_ = false;
};

}  // namespace winshim::winmm
