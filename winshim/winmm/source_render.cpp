// The file played once for a render (render_source.h): decoded forward a
// chunk at a time, every frame handed to the tap as it is decoded, and
// resampled to the opened format for the device.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/clock.h"
#include "winmm/input_file.h"
#include "winmm/paced_frames.h"
#include "winmm/render_source.h"
#include "winmm/resampler.h"
#include "winmm/source_file.h"
#include "winmm/sources.h"

namespace winshim::winmm {
namespace {

// Input frames decoded at a time.
constexpr size_t kChunkFrames = 1024;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class OnceSource final : public PacedFileSource<RenderSource> {
public:
    OnceSource(std::unique_ptr<SoundFile> file, const std::string &name)
        : file_(std::move(file)), caps_(FileCaps(name, file_->Channels())) {
        const std::string encoding = file_->Encoding();
        wide_ = encoding.find("16") == std::string::npos && encoding.find("8 bit") == std::string::npos &&
                encoding.find("U-Law") == std::string::npos && encoding.find("A-Law") == std::string::npos;
    }

    // ---- RenderSource
    uint32_t FileRate() const override { return file_->Rate(); }
    unsigned FileChannels() const override { return file_->Channels(); }
    bool Wide() const override { return wide_; }
    int64_t HeaderFrames() const override { return file_->Seekable() ? file_->Frames() : -1; }
    void SetTap(Tap tap) override { tap_ = std::move(tap); }
    bool HoldsMoreThan(int64_t frames) override {
        while (!ended_ && read_ <= frames) Decode(kChunkFrames);
        return read_ > frames;
    }
    void ReadToEnd() override {
        while (!ended_) Decode(kChunkFrames);
    }
    bool Ended() const override { return ended_; }
    int64_t FramesRead() const override { return read_; }
    bool Started(uint64_t *at_us, WAVEFORMATEX *format) const override {
        if (!started_) return false;
        *at_us = started_at_;
        *format = format_;
        return true;
    }

    // ---- Source
    Caps Capabilities() override { return caps_; }
    bool Supports(const WAVEFORMATEX &f) override { return FileSupports(f); }
    MMRESULT Open(const WAVEFORMATEX &f, Sink *) override {
        if (!Supports(f)) return WAVERR_BADFORMAT;
        // The file is read once: a device opened again goes on from where
        // the last one left it (in the new format).
        const bool first = !configured_;
        format_ = f;
        rs_.Configure(file_->Rate(), f.nSamplesPerSec, file_->Channels());
        if (first) {
            configured_ = true;
        } else {
            rs_.Reset(read_);
            held_.clear();
        }
        OpenFrames(f, file_->Channels());
        return MMSYSERR_NOERROR;
    }
    void Start() override {
        if (started_) return;
        started_ = true;
        started_at_ = clock::Now();
    }

private:
    // Gives the resampler the input it asks for next: silence before the
    // file's first frame and after its last, and the frames decoded ahead
    // (held_) or decoded now in between.  Frames it has skipped over are
    // still decoded, for the tap, but not pushed.
    void Feed() override {
        const unsigned ch = file_->Channels();
        const int64_t want = rs_.NextInput();
        const size_t need = std::max<size_t>(rs_.Needed(), 1);
        if (want < 0) {  // the kernel's reach before the first frame
            const size_t n = static_cast<size_t>(std::min<int64_t>(-want, static_cast<int64_t>(need)));
            zeros_.assign(n * ch, 0.0f);
            rs_.Push(zeros_.data(), n);
            return;
        }
        while (!ended_ && read_ <= want) Decode(std::max(need, kChunkFrames));
        const int64_t held_from = read_ - static_cast<int64_t>(held_.size() / ch);
        if (want >= read_) {  // past the end: silence
            zeros_.assign(need * ch, 0.0f);
            rs_.Push(zeros_.data(), need);
            held_.clear();
            return;
        }
        // want lies in [held_from, read_): push from there, and let go of
        // what was held before it.
        const size_t skip = static_cast<size_t>(std::max<int64_t>(0, want - held_from)) * ch;
        rs_.Push(held_.data() + skip, (held_.size() - skip) / ch);
        held_.clear();
    }

    // Decodes up to `frames` frames, taps them and holds them for the
    // resampler.  A read that comes up short is the file's end.
    void Decode(size_t frames) {
        const unsigned ch = file_->Channels();
        chunk_.resize(frames * ch);
        const size_t got = file_->Read(chunk_.data(), frames);
        if (got < frames) ended_ = true;
        if (got == 0) return;
        if (tap_) tap_(chunk_.data(), got);
        held_.insert(held_.end(), chunk_.begin(), chunk_.begin() + static_cast<ptrdiff_t>(got * ch));
        read_ += static_cast<int64_t>(got);
        // What the resampler has gone past is not kept.
        const int64_t held_from = read_ - static_cast<int64_t>(held_.size() / ch);
        const int64_t keep_from = rs_.NextInput();
        if (keep_from > held_from) {
            const size_t drop = static_cast<size_t>(
                                    std::min<int64_t>(keep_from - held_from, static_cast<int64_t>(held_.size() / ch))) *
                                ch;
            held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(drop));
        }
    }

    std::unique_ptr<SoundFile> file_;
    Caps caps_;
    bool wide_ = false;
    Tap tap_;
    std::vector<float> chunk_, held_, zeros_;
    int64_t read_ = 0;  // frames decoded from the file
    bool ended_ = false;

    bool configured_ = false;
    WAVEFORMATEX format_{};
    bool started_ = false;
    uint64_t started_at_ = 0;
};

}  // namespace

std::unique_ptr<RenderSource> MakeRenderSource(const std::string &value, std::string *error) {
    error->clear();
    std::string path;
    RawFormat raw;
    bool is_raw = false;
    if (value.compare(0, 5, "file:") == 0) {
        path = value.substr(5);
    } else if (value.compare(0, 4, "pcm:") == 0) {
        path = value.substr(4);
        is_raw = true;
        const size_t at = path.rfind('@');
        if (at != std::string::npos) {
            std::string why;
            if (ParsePcmFormat(path.substr(at + 1), &raw, &why)) {
                path.resize(at);
            } else if (path.find(':', at) != std::string::npos) {
                *error = "pcm: " + why;
                return nullptr;
            }
        }
    } else {
        *error = "'" + value +
                 "' cannot be rendered: a sound file (file:PATH, or FILE), a stream from - or a FIFO, "
                 "or raw PCM (pcm:PATH) can";
        return nullptr;
    }
    if (path.empty()) {
        *error = "needs the path of a sound file (or - for standard input)";
        return nullptr;
    }
    OpenedInput input;
    if (!OpenInput(path, &input, error)) return nullptr;
    const std::string shown = path == "-" ? "standard input" : PrintablePath(path);
    std::string why;
    std::unique_ptr<SoundFile> file;
    if (!input.stream) {
        file = SoundFile::Open(FileBytes(input.fd), is_raw ? &raw : nullptr, &why);
    } else {
        // A stream's header must come within the patience; after that it is
        // read as fast as it comes, however slowly.
        auto deadline = std::make_shared<std::atomic<int64_t>>(NowMs() + StreamPatienceMs());
        auto timed_out = std::make_shared<std::atomic<bool>>(false);
        file = SoundFile::Open(StreamBytes(input.fd,
                                           [deadline, timed_out] {
                                               const int64_t d = deadline->load();
                                               if (d == 0 || NowMs() < d) return false;
                                               timed_out->store(true);
                                               return true;
                                           }),
                               is_raw ? &raw : nullptr, &why);
        deadline->store(0);
        if (!file && timed_out->load())
            why = "no sound file arrived for " + StreamPatienceText() + " (nothing is writing to it)";
    }
    if (!file) {
        *error = shown + ": " + why;
        return nullptr;
    }
    auto source = std::make_unique<OnceSource>(std::move(file), BaseName(path));
    return source;
}

}  // namespace winshim::winmm
