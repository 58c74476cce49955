// The `file:` and `pcm:` sources: a sound file played as if it were the
// input, decoded a block at a time as it plays and converted to the format
// device 0 is opened with.
//
// A seekable file is a paced source: the device asks for its bytes by the
// platform clock, and the file is one period of an endless signal, its
// last frame followed by its first (the kernel's first taps reach into the
// file's end), so that looping has no seam.  Skipping far ahead seeks
// instead of decoding what nobody records.
//
// A stream (a pipe, a FIFO, standard input) is a live source: a reader
// thread decodes it as it comes and delivers to the device, which records
// it at the writer's own rate (a writer faster than that waits on the
// pipe) and pauses while the writer does.  Once a sound file's stream ends
// the input is silence; raw PCM that ends is a pause.
#include "winmm/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "core/codepage.h"
#include "winmm/input_file.h"
#include "winmm/resampler.h"
#include "winmm/source_file.h"
#include "winmm/sources.h"

namespace winshim::winmm {

// Cuts a name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string &name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::string BaseName(const std::string &path) {
    if (path == "-") return "standard input";
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.empty() ? path : base;
}

Caps FileCaps(const std::string &name, unsigned channels) {
    Caps caps;
    caps.name = Utf8ToAnsi(CutName(name, MAXPNAMELEN - 1));  // the program reads its code page
    caps.channels = static_cast<WORD>(channels);
    caps.formats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1S08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M08 |
                   WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 |
                   WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
    caps.version = 0x0100;
    return caps;
}

bool FileSupports(const WAVEFORMATEX &f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

namespace {

// Input frames decoded at a time.
constexpr size_t kChunkFrames = 1024;
// Output frames made at a time.
constexpr size_t kRunFrames = 256;

int64_t Mod(int64_t a, int64_t n) {
    const int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// ---- A seekable file, paced by the clock ----

class FileSource final : public Source {
public:
    FileSource(std::unique_ptr<SoundFile> file, const std::string &name)
        : file_(std::move(file)), caps_(FileCaps(name, file_->Channels())), frames_(file_->Frames()) {}

    Caps Capabilities() override { return caps_; }
    bool Supports(const WAVEFORMATEX &f) override { return FileSupports(f); }

    MMRESULT Open(const WAVEFORMATEX &f, Sink *) override {
        if (!Supports(f)) return WAVERR_BADFORMAT;
        outChannels_ = f.nChannels;
        sixteen_ = f.wBitsPerSample == 16;
        blockAlign_ = f.nBlockAlign;
        rs_.Configure(file_->Rate(), f.nSamplesPerSec, file_->Channels());
        decoded_ = INT64_MIN;  // the decoder's position is not known: seek first
        pendingLen_ = 0;
        open_ = true;
        return MMSYSERR_NOERROR;
    }
    void Close() override { open_ = false; }

    bool Paced() const override { return true; }
    bool RunsWhileIdle() const override { return true; }

    size_t Produce(uint8_t *out, size_t count) override {
        if (!open_) return 0;
        size_t done = TakePending(out, count);
        size_t frames = (count - done) / blockAlign_;
        while (frames > 0) {
            double v[2 * kRunFrames];
            const size_t n = rs_.Read(v, std::min(frames, kRunFrames));
            if (n == 0) {
                Feed();
                continue;
            }
            QuantiseFrames(v, n, file_->Channels(), outChannels_, sixteen_, out + done);
            done += n * blockAlign_;
            frames -= n;
        }
        if (done < count) {
            NextFrame(pending_);
            pendingOff_ = 0;
            pendingLen_ = blockAlign_;
            done += TakePending(out + done, count - done);
        }
        return done;
    }

    void Skip(size_t count) override {
        if (!open_) return;
        count -= TakePending(nullptr, count);
        rs_.Advance(count / blockAlign_);
        if (size_t rest = count % blockAlign_) {
            NextFrame(pending_);
            pendingOff_ = rest;
            pendingLen_ = blockAlign_ - rest;
        }
    }

private:
    size_t TakePending(uint8_t *out, size_t count) {
        size_t n = std::min(count, pendingLen_);
        if (out) std::copy_n(pending_ + pendingOff_, n, out);
        pendingOff_ += n;
        pendingLen_ -= n;
        return n;
    }

    void NextFrame(uint8_t *out) {
        double v[2];
        while (!rs_.Next(v)) Feed();
        QuantiseFrames(v, 1, file_->Channels(), outChannels_, sixteen_, out);
    }

    // Gives the resampler the input it needs next.  Input frame i (as the
    // resampler counts) is file frame i mod frames_.  A short way ahead is
    // decoded through; anything else is a seek.
    void Feed() {
        const int64_t want = rs_.NextInput();
        if (want != decoded_) {
            const bool near = decoded_ != INT64_MIN && want > decoded_ &&
                              want - decoded_ <= static_cast<int64_t>(file_->Rate());
            if (near) {
                while (decoded_ < want) {
                    const size_t n = ReadCyclic(static_cast<size_t>(std::min<int64_t>(want - decoded_, kChunkFrames)));
                    if (n == 0) break;
                }
            } else {
                decoded_ = want;
                // A seek that fails: the file ends before its header says.
                if (!silent_ && !file_->Seek(Mod(want, frames_)) && !counted_) LearnLength();
            }
        }
        const size_t n = ReadCyclic(std::max(rs_.Needed(), kChunkFrames));
        rs_.Push(buffer_.data(), n);
    }

    // Decodes up to `frames` frames (at least one) into buffer_ from the
    // current position to at most the file's end, starting again at its
    // first frame after it.
    //
    // A file may end before its header says.  A read that comes up short
    // after some frames has met the true end.  One that finds nothing at
    // all has nothing to go by (an MPEG stream's Info frame may claim
    // billions of frames, and a seek there succeeds): the true length is
    // learnt once, by decoding the file through, and the read made again.
    // Where the decoder still finds nothing after that (a seek into a
    // damaged stream landing elsewhere than decoding through does),
    // silence makes up the rest, so that the period stays whole.
    size_t ReadCyclic(size_t frames) {
        buffer_.resize(frames * file_->Channels());
        const int64_t at = Mod(decoded_, frames_);
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(frames), frames_ - at));
        size_t got = silent_ ? 0 : file_->Read(buffer_.data(), take);
        if (got > 0 && got < take) {
            frames_ = at + static_cast<int64_t>(got);  // the end, met while decoding
        } else if (got < take && !counted_) {
            LearnLength();
            return ReadCyclic(frames);
        } else if (got < take) {
            std::fill(buffer_.begin() + static_cast<ptrdiff_t>(got * file_->Channels()),
                      buffer_.begin() + static_cast<ptrdiff_t>(take * file_->Channels()), 0.0f);
            got = take;
        }
        decoded_ += static_cast<int64_t>(got);
        if (!silent_ && Mod(decoded_, frames_) == 0) file_->Seek(0);
        return got;
    }

    // Counts the file's frames by decoding it through (once: it may take a
    // while in a long file) and puts the decoder where decoded_ now falls.
    // Where nothing decodes at all, the header's length is played as
    // silence, without asking the decoder again.
    void LearnLength() {
        counted_ = true;
        const int64_t n = file_->CountFrames();
        if (n <= 0) {
            silent_ = true;
            return;
        }
        frames_ = n;
        file_->Seek(Mod(decoded_, frames_));
    }

    std::unique_ptr<SoundFile> file_;
    Caps caps_;
    int64_t frames_;
    Resampler rs_;
    std::vector<float> buffer_;
    int64_t decoded_ = INT64_MIN;  // the input frame the decoder gives next
    bool counted_ = false;         // frames_ was learnt by decoding through
    bool silent_ = false;          // nothing decodes: frames_ of silence

    bool open_ = false;
    unsigned outChannels_ = 1;
    bool sixteen_ = false;
    size_t blockAlign_ = 1;

    uint8_t pending_[4] = {};
    size_t pendingOff_ = 0;
    size_t pendingLen_ = 0;
};

// ---- A stream, live ----

// What a stream's reads ask before waiting on: whether to stop, or to follow
// a FIFO made again under the same path.  While the file is being opened,
// also a deadline.
struct StreamControl {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> deadline_ms{0};  // steady-clock milliseconds; 0: none
    std::atomic<bool> timed_out{false};
    // A FIFO's path and the FIFO read now; empty for standard input or a
    // pipe, which nothing can make again.  Only the reading thread uses them.
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t checked_ms = 0;
    bool replaced = false;

    static int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool GiveUp() {
        if (stop.load()) return true;
        const int64_t d = deadline_ms.load();
        if (d != 0 && NowMs() >= d) {
            timed_out.store(true);
            return true;
        }
        return Replaced();
    }
    // Whether another FIFO is under the path now (a player that stops
    // deletes its FIFO, and makes a new one when it starts again).  Looked
    // at every 100 ms at most.
    bool Replaced() {
        if (path.empty() || replaced) return replaced;
        const int64_t now = NowMs();
        if (now - checked_ms < 100) return false;
        checked_ms = now;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
        replaced = st.st_dev != dev || st.st_ino != ino;
        return replaced;
    }
    // The FIFO now read is the one open on `fd`.
    void Follow(int fd) {
        struct stat st {};
        replaced = false;
        if (path.empty() || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            path.clear();
            return;
        }
        dev = st.st_dev;
        ino = st.st_ino;
    }
};

// Opens a stream's sound file on `fd` (taken over): for a sound file its
// header must come within the patience; raw PCM has none.
std::unique_ptr<SoundFile> OpenStreamFile(int fd, const std::shared_ptr<StreamControl> &control, const RawFormat *raw,
                                          std::string *why) {
    if (!raw) control->deadline_ms = StreamControl::NowMs() + StreamPatienceMs();
    auto file = SoundFile::Open(StreamBytes(fd, [control] { return control->GiveUp(); }), raw, why);
    control->deadline_ms = 0;
    return file;
}

// A stream is read as it comes, whatever the writer's pace, and handed to
// the device, which records it at the stream's own rate and holds a writer
// that runs ahead back (the reader stops reading; the pipe holds it).  A
// sound file's stream that ends is silence from then on, in real time;
// raw PCM that ends is a pause.  A FIFO made again under the same path is
// opened and followed.
class StreamSource final : public Source {
public:
    enum class Pace { kRealTime, kWriter };

    StreamSource(std::unique_ptr<SoundFile> file, std::shared_ptr<StreamControl> control, const std::string &name,
                 const RawFormat *raw, int holdFd)
        : file_(std::move(file)), control_(std::move(control)), caps_(FileCaps(name, file_->Channels())),
          pace_(raw ? Pace::kWriter : Pace::kRealTime), holdFd_(holdFd) {
        if (raw) raw_ = *raw;
    }
    ~StreamSource() override {
        Close();
        if (holdFd_ >= 0) ::close(holdFd_);
    }

    Caps Capabilities() override { return caps_; }
    bool Supports(const WAVEFORMATEX &f) override { return FileSupports(f); }

    MMRESULT Open(const WAVEFORMATEX &f, Sink *sink) override {
        if (!Supports(f) || !sink) return WAVERR_BADFORMAT;
        Close();
        format_ = f;
        sink_ = sink;
        Configure();
        control_->stop = false;
        thread_ = std::thread(&StreamSource::Run, this);
        return MMSYSERR_NOERROR;
    }
    void Close() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(mu_);
            control_->stop = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool Paced() const override { return false; }

private:
    // Frames read from a stream at a time: about 6 ms at 44100 Hz, so that
    // a writer's small bursts reach the device without waiting for more.
    static constexpr size_t kStreamChunk = 256;

    void Configure() {
        rs_.Configure(file_->Rate(), format_.nSamplesPerSec, file_->Channels());
        // Before the stream's first frame, silence.
        std::vector<float> quiet(rs_.History() * file_->Channels(), 0.0f);
        rs_.Push(quiet.data(), rs_.History());
    }

    // Decodes what the resampler needs; at a sound file's end, silence.
    // False when asked to stop.
    bool Feed() {
        const size_t need = rs_.Needed();
        if (ended_) {
            buffer_.assign(need * file_->Channels(), 0.0f);
            rs_.Push(buffer_.data(), need);
            return true;
        }
        // A sound file is decoded in chunks; raw PCM 2 ms at a time (a read
        // is whole: it waits until that much is in), so that what comes goes
        // out at once without a read a frame.
        const size_t raw = std::max<size_t>(1, file_->Rate() / 500);
        const size_t want = pace_ == Pace::kWriter ? std::max(need, raw) : std::max(need, kStreamChunk);
        buffer_.resize(want * file_->Channels());
        const size_t got = file_->Read(buffer_.data(), want);
        if (control_->stop) return false;
        if (got < want) ended_ = true;
        rs_.Push(buffer_.data(), got);
        return true;
    }

    // Opens the FIFO now under the path.  False when it cannot be used, and
    // the stream stays ended.
    bool Reopen() {
        OpenedInput input;
        std::string why;
        control_->replaced = false;
        const std::string path = control_->path;
        if (!OpenInput(path, &input, &why)) return false;
        control_->Follow(input.fd);
        control_->path = path;  // followed further even if this one is not a FIFO
        int hold = pace_ == Pace::kWriter ? ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        auto file = OpenStreamFile(input.fd, control_, raw_ ? &*raw_ : nullptr, &why);
        if (!file || control_->stop) {
            if (hold >= 0) ::close(hold);
            return false;
        }
        if (holdFd_ >= 0) ::close(holdFd_);
        holdFd_ = hold;
        file_ = std::move(file);
        Configure();
        ended_ = false;
        return true;
    }

    // Waits up to `ms`; false when asked to stop.
    bool Sleep(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> hold(mu_);
        return !wake_.wait_until(hold, until, [&] { return control_->stop.load(); });
    }

    // Hands the bytes to the device, waiting while it holds as much as it
    // keeps.  False when asked to stop.
    bool Send(const uint8_t *bytes, size_t count) {
        while (count > 0) {
            if (control_->stop) return false;
            const size_t n = sink_->Offer(bytes, count);
            bytes += n;
            count -= n;
            if (count > 0) sink_->WaitForRoom(100);
        }
        return !control_->stop;
    }

    void Run() {
        using Clock = std::chrono::steady_clock;
        const size_t frame = format_.nBlockAlign;
        // What is there is sent before waiting for more; at most 10 ms at once.
        const size_t batch = std::max<size_t>(1, format_.nSamplesPerSec / 100);
        std::vector<uint8_t> out(batch * frame);
        std::vector<double> values(2 * batch);
        bool timing = false;  // silence after a sound file's end goes in real time
        Clock::time_point anchor;
        uint64_t sent = 0;  // frames since the anchor
        while (!control_->stop) {
            if (ended_ && control_->Replaced()) {
                if (Reopen()) timing = false;
                continue;
            }
            if (ended_ && pace_ == Pace::kWriter) {
                // Raw PCM that ended: nothing more comes, unless the FIFO is
                // made again.
                if (control_->path.empty() || !Sleep(Clock::now() + std::chrono::milliseconds(100))) return;
                continue;
            }
            size_t made = 0;
            while (made < batch) {
                const size_t n = rs_.Read(values.data() + 2 * made, batch - made);
                made += n;
                if (n > 0) continue;
                if (made > 0) break;  // deliver what is there before waiting
                if (!Feed()) return;
                if (pace_ == Pace::kWriter && ended_) break;
            }
            if (made == 0) continue;
            QuantiseFrames(values.data(), made, file_->Channels(), format_.nChannels, format_.wBitsPerSample == 16,
                           out.data());
            if (ended_) {
                if (!timing) {
                    timing = true;
                    anchor = Clock::now();
                    sent = 0;
                }
                if (!Sleep(anchor + std::chrono::microseconds(sent * 1000000 / format_.nSamplesPerSec))) return;
                sent += made;
            }
            if (!Send(out.data(), made * frame)) return;
        }
    }

    std::unique_ptr<SoundFile> file_;
    std::shared_ptr<StreamControl> control_;
    Caps caps_;
    Pace pace_;
    std::optional<RawFormat> raw_;
    int holdFd_;
    WAVEFORMATEX format_{};
    Sink *sink_ = nullptr;
    Resampler rs_;
    std::vector<float> buffer_;
    bool ended_ = false;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable wake_;
};

// Opens `path` and its sound file: a paced source for a seekable file, a
// live one for a stream.
std::unique_ptr<Source> OpenSoundSource(const std::string &path, const RawFormat *raw, std::string *error) {
    OpenedInput input;
    if (!OpenInput(path, &input, error)) return nullptr;
    const std::string shown = path == "-" ? "standard input" : PrintablePath(path);
    std::string why;
    if (!input.stream) {
        auto file = SoundFile::Open(FileBytes(input.fd), raw, &why);
        if (!file) {
            *error = shown + ": " + why;
            return nullptr;
        }
        return std::make_unique<FileSource>(std::move(file), BaseName(path));
    }
    // Raw PCM from a FIFO: the platform holds the FIFO open for writing
    // too, so that a player stopping and starting again is a pause, not
    // the stream's end.
    int hold = -1;
    if (raw && path != "-") hold = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    auto control = std::make_shared<StreamControl>();
    if (path != "-") control->path = path;
    control->Follow(input.fd);
    auto file = OpenStreamFile(input.fd, control, raw, &why);
    if (!file) {
        if (hold >= 0) ::close(hold);
        *error = shown + ": " +
                 (control->timed_out ? "no sound file arrived for " + StreamPatienceText() + " (nothing is writing to it)"
                                     : why);
        return nullptr;
    }
    return std::make_unique<StreamSource>(std::move(file), control, BaseName(path), raw, hold);
}

}  // namespace

std::unique_ptr<Source> MakeFileSource(const std::string &path, std::string *error) {
    return OpenSoundSource(path, nullptr, error);
}

std::unique_ptr<Source> MakePcmSource(const std::string &path, const RawFormat &format, std::string *error) {
    return OpenSoundSource(path, &format, error);
}

std::unique_ptr<Source> MakeSoundSource(std::unique_ptr<SoundFile> file, const std::string &name) {
    if (file->Seekable()) return std::make_unique<FileSource>(std::move(file), name);
    return std::make_unique<StreamSource>(std::move(file), std::make_shared<StreamControl>(), name, nullptr, -1);
}

}  // namespace winshim::winmm
