// The `blocks:PATH` source: the file's bytes, unchanged, in the order the
// recordings take them.  Nothing is taken while nothing records, so block k
// always holds the file's k-th stretch of bytes however the program paces
// its blocks; each recording still lasts as long as its bytes would at the
// opened rate.  When the bytes run out, no further recording completes.
#include "winmm/input_file.h"
#include "winmm/sources.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace winshim::winmm {

namespace {

constexpr size_t kMaxBlocksFileBytes = size_t{1} << 30;

class BlocksSource final : public Source {
public:
    explicit BlocksSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Caps Capabilities() override {
        Caps caps;
        caps.name = "Raw blocks";
        caps.channels = 2;
        caps.formats = kAllWaveFormats;
        return caps;
    }
    bool Supports(const WAVEFORMATEX &format) override { return PacedRateOk(format); }
    MMRESULT Open(const WAVEFORMATEX &, Sink *) override {
        position_ = 0;  // every opening records the file from its start
        return MMSYSERR_NOERROR;
    }
    void Close() override {}
    bool Paced() const override { return true; }
    bool RunsWhileIdle() const override { return false; }
    size_t Produce(uint8_t *out, size_t count) override {
        const size_t n = std::min(count, bytes_.size() - position_);
        if (n > 0) std::memcpy(out, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// The path as it appears in a message, on one line.

}  // namespace

std::unique_ptr<Source> MakeBlocksSource(std::vector<uint8_t> bytes) {
    return std::make_unique<BlocksSource>(std::move(bytes));
}

std::unique_ptr<Source> MakeBlocksSource(const std::string &path, std::string *error) {
    std::vector<uint8_t> bytes;
    if (!ReadInputFile(path, kMaxBlocksFileBytes, &bytes, error)) return nullptr;
    return MakeBlocksSource(std::move(bytes));
}

}  // namespace winshim::winmm
