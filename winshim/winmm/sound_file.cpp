#include "winmm/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "winmm/input_file.h"

namespace winshim::winmm {
namespace {

class FdBytes final : public ByteSource {
public:
    explicit FdBytes(int fd) : fd_(fd) {}
    ~FdBytes() override { ::close(fd_); }
    int64_t Length() override {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        return end < 0 ? -1 : static_cast<int64_t>(end);
    }
    int64_t Seek(int64_t offset, int whence) override {
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : Length() + offset;
        if (to < 0) return -1;
        pos_ = to;
        return pos_;
    }
    int64_t Read(void *out, int64_t count) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, out, static_cast<size_t>(count), static_cast<off_t>(pos_));
            if (got >= 0) {
                pos_ += got;
                return got;
            }
            if (errno != EINTR) return -1;
        }
    }
    int64_t Tell() override { return pos_; }
    bool Seekable() const override { return true; }

private:
    int fd_;
    int64_t pos_ = 0;
};

// A stream read forward.  While the file is being opened every byte is
// kept, so that the decoder may seek back within what it has read; after
// that, seeking back fails and seeking forward reads and drops the bytes.
//
// The decoder takes the stream for a file it may seek in, and while it
// opens one it looks past the sound for what may follow it: chunks after a
// WAV's, AIFF's or W64's sound, the last page of an Ogg file some way
// before the length.  On a stream those bytes come only as the writer
// plays the sound, so a recorder writing live would hold the opening until
// it stops (or the patience runs out, and the picture then lags that far
// behind).  So while opening, a seek past where the sound begins (where a
// WAV's header says so) or farther ahead than any header reaches fails at
// once, and the decoder carries on with what it has found, as it does
// where a file ends early.  (An AIFF or W64 giving its sound's exact size
// is still looked past; a recorder writing one to a pipe cannot know that
// size, and leaves a placeholder that points beyond any header.)
class Stream final : public ByteSource {
public:
    // The most header bytes kept for looking back (ID3 tags with pictures
    // come first in an MP3 and can be large).
    static constexpr size_t kMostKept = size_t{8} << 20;
    // The farthest ahead a seek while opening may go: past the largest
    // header there is (an ID3 tag's size has 28 bits).  Streamed files
    // whose sizes are placeholders (2 or 4 GB, or our own length) point
    // beyond it.
    static constexpr int64_t kFarthestHeader = int64_t{1} << 28;

    // The most read ahead before the decoder starts, and the longest it
    // waits for it (see ReadAhead).
    static constexpr size_t kReadAhead = size_t{64} << 10;
    static constexpr int kReadAheadMs = 50;

    // read: blocks until it has bytes or the end; ready(ms): whether a read
    // would not wait, once bytes or the end come within ms.
    Stream(std::function<int64_t(void *, int64_t)> read, std::function<bool(int)> ready)
        : read_(std::move(read)), ready_(std::move(ready)) {}
    int64_t Length() override { return end_ >= 0 ? end_ : INT64_MAX / 2; }
    int64_t Seek(int64_t offset, int whence) override {
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : -1;
        if (to < 0 || to < keptFrom_) return -1;
        if (opening_ && to > pos_ && (to > soundAt_ || to - pos_ > kFarthestHeader)) return -1;
        uint8_t drop[4096];
        while (pos_ < to) {
            const int64_t got = Read(drop, std::min<int64_t>(to - pos_, sizeof drop));
            if (got <= 0) return -1;
        }
        pos_ = to;
        return pos_;
    }
    // libsndfile takes a short read for the end: a read is whole unless the
    // stream ends (or is given up) first.
    int64_t Read(void *out, int64_t count) override {
        auto *dst = static_cast<uint8_t *>(out);
        int64_t done = 0;
        while (done < count) {
            const int64_t got = ReadSome(dst + done, count - done);
            if (got <= 0) return done > 0 ? done : got;
            done += got;
        }
        return done;
    }
    int64_t Tell() override { return pos_; }
    bool Seekable() const override { return false; }
    void Opened() override {
        opening_ = false;
        keeping_ = false;
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(std::min<int64_t>(
                                                     static_cast<int64_t>(kept_.size()), pos_ - keptFrom_)));
        keptFrom_ = pos_;
        if (kept_.empty()) kept_.shrink_to_fit();
    }

    void SoundStartsAt(int64_t at) override { soundAt_ = at; }

    // Before the decoder looks at it, what the writer writes within
    // kReadAheadMs (up to kReadAhead) is kept.  A stream that ends within
    // it is known whole, with its length, so the decoder judges it as it
    // judges a file: the decoder takes a stream's length for where its
    // chunks may reach, and a damaged header whose chunks point past an
    // unknown end keeps it reading nothing at the end (and growing its
    // list of chunks) for ever.  A recorder's stream starts that much later.
    void ReadAhead() override {
        if (!ready_ || pos_ != 0 || !kept_.empty()) return;
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::milliseconds(kReadAheadMs);
        uint8_t buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (end_ >= 0 || kept_.size() >= kReadAhead || !ready_(static_cast<int>(std::max<int64_t>(0, left)))) break;
            const int64_t got = read_(buffer, static_cast<int64_t>(sizeof buffer));
            if (got < 0) break;
            if (got == 0) end_ = static_cast<int64_t>(kept_.size());
            kept_.insert(kept_.end(), buffer, buffer + got);
        }
    }

    void Rewrite(int64_t at, const uint8_t (&with)[4]) override {
        for (int64_t k = 0; k < 4; ++k) {
            const int64_t i = at + k - keptFrom_;
            if (i >= 0 && i < static_cast<int64_t>(kept_.size())) kept_[static_cast<size_t>(i)] = with[k];
        }
    }

private:
    int64_t ReadSome(uint8_t *dst, int64_t count) {
        const int64_t keptEnd = keptFrom_ + static_cast<int64_t>(kept_.size());
        if (pos_ < keptEnd) {
            const int64_t n = std::min(count, keptEnd - pos_);
            std::memcpy(dst, kept_.data() + (pos_ - keptFrom_), static_cast<size_t>(n));
            pos_ += n;
            return n;
        }
        if (end_ >= 0 && pos_ >= end_) return 0;
        const int64_t got = read_(dst, count);
        if (got == 0) end_ = pos_;
        if (got <= 0) return got;
        if (keeping_ && kept_.size() + static_cast<size_t>(got) <= kMostKept) {
            kept_.insert(kept_.end(), dst, dst + got);
        } else {
            keeping_ = false;
            kept_.clear();
            kept_.shrink_to_fit();
            keptFrom_ = pos_ + got;
        }
        pos_ += got;
        return got;
    }

    std::function<int64_t(void *, int64_t)> read_;
    std::function<bool(int)> ready_;
    std::vector<uint8_t> kept_;
    int64_t keptFrom_ = 0;  // the stream offset of kept_[0]
    bool keeping_ = true;
    bool opening_ = true;
    int64_t soundAt_ = INT64_MAX;  // where the header says the sound begins
    int64_t end_ = -1;             // where the stream ended, once it has
    int64_t pos_ = 0;
};

class Memory final : public ByteSource {
public:
    Memory(const uint8_t *data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
    int64_t Length() override { return size_; }
    int64_t Seek(int64_t offset, int whence) override {
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : size_ + offset;
        if (to < 0) return -1;
        pos_ = to;
        return pos_;
    }
    int64_t Read(void *out, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, size_ - pos_));
        if (n > 0) std::memcpy(out, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Tell() override { return pos_; }
    bool Seekable() const override { return true; }

private:
    const uint8_t *data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// A seekable source seen with four bytes replaced.
class Patched final : public ByteSource {
public:
    Patched(std::unique_ptr<ByteSource> inner, int64_t at, const uint8_t (&with)[4])
        : inner_(std::move(inner)), at_(at) {
        std::memcpy(with_, with, 4);
    }
    int64_t Length() override { return inner_->Length(); }
    int64_t Seek(int64_t offset, int whence) override { return inner_->Seek(offset, whence); }
    int64_t Read(void *out, int64_t count) override {
        const int64_t from = inner_->Tell();
        const int64_t got = inner_->Read(out, count);
        for (int64_t i = 0; i < got; ++i) {
            const int64_t k = from + i - at_;
            if (k >= 0 && k < 4) static_cast<uint8_t *>(out)[i] = with_[k];
        }
        return got;
    }
    int64_t Tell() override { return inner_->Tell(); }
    bool Seekable() const override { return true; }

private:
    std::unique_ptr<ByteSource> inner_;
    int64_t at_;
    uint8_t with_[4];
};

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A WAV's data chunk, found by walking the chunks before it.
struct DataChunk {
    int64_t soundAt = -1;    // where the sound begins, or -1: no WAV, or no data chunk
    int64_t emptySize = -1;  // where its size field is if that reads 0 with bytes after it, or -1
};

// Writers that stream leave a WAV's data size as 0, a placeholder they
// never come back to fill in, and libsndfile then sees no audio: hence
// emptySize.
DataChunk FindDataChunk(ByteSource &bytes) {
    uint8_t head[12];
    if (bytes.Seek(0, SEEK_SET) != 0 || bytes.Read(head, 12) != 12) return {};
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    int64_t pos = 12;
    const int64_t end = bytes.Length();
    for (int chunks = 0; chunks < 64 && pos + 8 <= end; ++chunks) {
        uint8_t h[8];
        if (bytes.Seek(pos, SEEK_SET) != pos || bytes.Read(h, 8) != 8) return {};
        const uint32_t size = Le32(h + 4);
        if (std::memcmp(h, "data", 4) == 0) return {pos + 8, size == 0 && pos + 8 < end ? pos + 4 : -1};
        pos += 8 + size + (size & 1);
    }
    return {};
}

sf_count_t VioLength(void *user) { return static_cast<ByteSource *>(user)->Length(); }
sf_count_t VioSeek(sf_count_t offset, int whence, void *user) {
    return static_cast<ByteSource *>(user)->Seek(offset, whence);
}
sf_count_t VioRead(void *out, sf_count_t count, void *user) {
    const int64_t got = static_cast<ByteSource *>(user)->Read(out, count);
    return got < 0 ? 0 : got;
}
sf_count_t VioWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t VioTell(void *user) { return static_cast<ByteSource *>(user)->Tell(); }

// libsndfile's words on one line, without a trailing full stop or spaces.
std::string OneLine(const char *text) {
    std::string s = text ? text : "unknown error";
    for (char &c : s) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

std::string FormatName(int format, int command) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "?";
    return info.name;
}

}  // namespace

std::unique_ptr<ByteSource> FileBytes(int fd) { return std::make_unique<FdBytes>(fd); }

std::unique_ptr<ByteSource> StreamBytes(int fd, std::function<bool()> give_up) {
    struct Closer {
        explicit Closer(int f) : fd(f) {}
        Closer(const Closer &) = delete;
        ~Closer() { ::close(fd); }
        int fd;
    };
    auto closer = std::make_shared<Closer>(fd);
    return std::make_unique<Stream>(
        [closer, give_up = std::move(give_up)](void *out, int64_t count) -> int64_t {
            return ReadStream(closer->fd, out, static_cast<unsigned long>(count), give_up);
        },
        [closer](int ms) { return WaitReadable(closer->fd, ms) > 0; });
}

std::unique_ptr<ByteSource> MemoryBytes(const uint8_t *data, size_t size, bool stream) {
    if (!stream) return std::make_unique<Memory>(data, size);
    auto memory = std::make_shared<Memory>(data, size);
    return std::make_unique<Stream>([memory](void *out, int64_t count) { return memory->Read(out, count); },
                                    [](int) { return true; });
}

namespace {
SF_VIRTUAL_IO g_vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
}

bool SoundFile::OpenSf(std::string *why) {
    SF_INFO info{};
    if (raw_) {
        info.samplerate = static_cast<int>(rawFormat_.rate);
        info.channels = static_cast<int>(rawFormat_.channels);
        info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE |
                      (rawFormat_.bits == 16   ? SF_FORMAT_PCM_16
                       : rawFormat_.bits == 32 ? SF_FORMAT_PCM_32
                                               : SF_FORMAT_FLOAT);
    }
    if (bytes_->Seek(0, SEEK_SET) != 0 && bytes_->Seekable()) {
        *why = "cannot read: the file cannot be read from its start";
        return false;
    }
    SNDFILE *sf = sf_open_virtual(&g_vio, SFM_READ, &info, bytes_.get());
    if (!sf) {
        *why = OneLine(sf_strerror(nullptr));
        return false;
    }
    sf_ = sf;
    info_frames_ = info.frames;
    info_format_ = info.format;
    info_rate_ = info.samplerate;
    info_channels_ = info.channels;
    info_seekable_ = info.seekable != 0;
    return true;
}

void SoundFile::CloseSf() {
    if (sf_) sf_close(static_cast<SNDFILE *>(sf_));
    sf_ = nullptr;
}

std::unique_ptr<SoundFile> SoundFile::Open(std::unique_ptr<ByteSource> bytes, const RawFormat *raw, std::string *why) {
    std::unique_ptr<SoundFile> f(new SoundFile);
    f->bytes_ = std::move(bytes);
    f->raw_ = raw != nullptr;
    if (raw) f->rawFormat_ = *raw;
    static const uint8_t kUntilTheEnd[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!f->bytes_->Seekable()) f->bytes_->ReadAhead();
    if (!raw && !f->bytes_->Seekable()) {
        const DataChunk data = FindDataChunk(*f->bytes_);
        if (data.emptySize >= 0) f->bytes_->Rewrite(data.emptySize, kUntilTheEnd);
        if (data.soundAt >= 0) f->bytes_->SoundStartsAt(data.soundAt);
    }
    if (!f->OpenSf(why)) return nullptr;
    if (!raw && f->bytes_->Seekable() && f->info_frames_ == 0) {
        const int64_t field = FindDataChunk(*f->bytes_).emptySize;
        if (field >= 0) {
            f->CloseSf();
            f->bytes_ = std::make_unique<Patched>(std::move(f->bytes_), field, kUntilTheEnd);
            if (!f->OpenSf(why)) return nullptr;
        }
    }
    f->bytes_->Opened();
    SNDFILE *sf = static_cast<SNDFILE *>(f->sf_);
    SF_INFO info{};
    info.frames = f->info_frames_;
    info.format = f->info_format_;
    info.samplerate = f->info_rate_;
    info.channels = f->info_channels_;
    info.seekable = f->info_seekable_;
    f->format_ = info.format;
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > kMaxFileChannels) {
        *why = std::to_string(info.channels) + " channels (at most " + std::to_string(kMaxFileChannels) + ")";
        return nullptr;
    }
    if (info.samplerate < 1 || static_cast<uint32_t>(info.samplerate) > kMaxFileRate) {
        *why = "sample rate " + std::to_string(info.samplerate) + " Hz (1 to " + std::to_string(kMaxFileRate) + ")";
        return nullptr;
    }
    f->rate_ = static_cast<uint32_t>(info.samplerate);
    f->fileChannels_ = static_cast<unsigned>(info.channels);
    f->channels_ = std::min(f->fileChannels_, 2u);
    f->frames_ = info.frames;
    f->seekable_ = f->bytes_->Seekable() && info.seekable;
    // Floats beyond full scale are clamped here, not wrapped by the library.
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (f->seekable_ && f->frames_ <= 0) {
        *why = "no audio (the file holds no frame)";
        return nullptr;
    }
    return f;
}

SoundFile::~SoundFile() { CloseSf(); }

std::string SoundFile::Container() const { return FormatName(format_ & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO); }
std::string SoundFile::Encoding() const { return FormatName(format_ & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO); }

size_t SoundFile::Read(float *out, size_t frames) {
    SNDFILE *sf = static_cast<SNDFILE *>(sf_);
    if (!sf) return 0;
    const unsigned fc = fileChannels_;
    float *dst = fc == channels_ ? out : nullptr;
    if (!dst) {
        scratch_.resize(frames * fc);
        dst = scratch_.data();
    }
    const sf_count_t got = sf_readf_float(sf, dst, static_cast<sf_count_t>(frames));
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    if (fc == channels_) {  // in place, one plain loop the compiler can vectorise
        for (size_t i = 0; i < n * fc; ++i) {
            const float v = out[i];
            out[i] = v == v ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        return n;
    }
    for (size_t i = 0; i < n; ++i) {
        for (unsigned c = 0; c < channels_; ++c) {
            const float v = dst[i * fc + c];
            out[i * channels_ + c] = v == v ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
    }
    return n;
}

// A decoder whose seek fails (in a damaged file, past where it breaks
// off) is good for nothing after it: the file is opened again and decoded
// up to the frame instead.
bool SoundFile::Seek(int64_t frame) {
    if (!seekable_) return false;
    if (sf_ && sf_seek(static_cast<SNDFILE *>(sf_), frame, SEEK_SET) == frame) return true;
    CloseSf();
    std::string why;
    if (!OpenSf(&why)) return false;
    return Discard(frame) == frame;
}

int64_t SoundFile::Discard(int64_t frames) {
    if (!sf_) return 0;
    std::vector<float> drop(1024 * static_cast<size_t>(fileChannels_));
    int64_t done = 0;
    while (done < frames) {
        const sf_count_t n = sf_readf_float(static_cast<SNDFILE *>(sf_), drop.data(), std::min<int64_t>(1024, frames - done));
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t SoundFile::CountFrames() {
    if (!Seek(0)) return 0;
    const int64_t n = Discard(INT64_MAX);
    Seek(0);
    return n;
}

}  // namespace winshim::winmm
