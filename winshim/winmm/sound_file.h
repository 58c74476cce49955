// Sound files for the `file:` and `pcm:` sources, decoded through
// libsndfile a block of frames at a time: every WAV flavour, W64, RF64,
// AIFF, FLAC, Ogg Vorbis and Opus, MP3, and headerless PCM.
//
// libsndfile reads its bytes through a ByteSource (its virtual I/O), so
// that a regular file, a pipe, a FIFO or standard input, and bytes in
// memory are read the same way.  A stream cannot seek: it keeps the bytes
// it has read while the file is being opened, so that the decoder can look
// at the header more than once, then only moves forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winshim::winmm {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The length in bytes; for a stream, as much as may ever come, and once
    // it has ended, where it ended (the decoder asks again as it parses a
    // header, and a chunk size read past the end must not look as if it fits).
    virtual int64_t Length() = 0;
    // whence: SEEK_SET, SEEK_CUR or SEEK_END.  The new offset, or -1.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // Up to `count` bytes; 0 at the end; -1 on an error.
    virtual int64_t Read(void *out, int64_t count) = 0;
    virtual int64_t Tell() = 0;
    virtual bool Seekable() const = 0;
    // A stream: the header has been read; let go of the bytes kept for it.
    virtual void Opened() {}
    // A stream: while the file is being opened, four bytes it has read are
    // seen as `with` from now on.
    virtual void Rewrite(int64_t at, const uint8_t (&with)[4]) {
        (void)at;
        (void)with;
    }
    // A stream: its sound begins at offset `at`.  While the file is being
    // opened, a seek past it fails at once (what follows comes only as the
    // writer plays the sound).
    virtual void SoundStartsAt(int64_t at) { (void)at; }
    // A stream: keep what has arrived already, before the decoder looks.
    virtual void ReadAhead() {}
};

// A regular file's descriptor (taken over).
std::unique_ptr<ByteSource> FileBytes(int fd);
// A stream's non-blocking descriptor (taken over); its reads wait in
// WaitReadable until bytes come, it ends, or `give_up` returns true.
std::unique_ptr<ByteSource> StreamBytes(int fd, std::function<bool()> give_up);
// Bytes in memory (not copied), seekable or read as a stream would be.
std::unique_ptr<ByteSource> MemoryBytes(const uint8_t *data, size_t size, bool stream);

// Headerless PCM: little-endian signed 16 or 32-bit integers (bits 16 or
// 32) or 32-bit floats (bits 0), interleaved.
struct RawFormat {
    uint32_t rate = 44100;
    unsigned bits = 16;
    unsigned channels = 2;
};

class SoundFile {
public:
    // nullptr and *why (libsndfile's own words, one line) when the bytes
    // are not a sound file it reads, or hold no audio.
    static std::unique_ptr<SoundFile> Open(std::unique_ptr<ByteSource> bytes, const RawFormat *raw, std::string *why);
    ~SoundFile();
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    uint32_t Rate() const { return rate_; }
    unsigned Channels() const { return channels_; }          // kept: 1 or 2
    unsigned FileChannels() const { return fileChannels_; }  // as the file has them
    // Frames in the file, as its header or its decoder tells; for a stream
    // it is not to be relied on.
    int64_t Frames() const { return frames_; }
    bool Seekable() const { return seekable_; }
    // The container and encoding, as libsndfile names them ("WAV",
    // "Signed 16 bit PCM").
    std::string Container() const;
    std::string Encoding() const;

    // Up to `frames` frames of the kept channels, interleaved, every value
    // in [-1, 1] (NaN as 0); fewer only at the end of the file.
    size_t Read(float *out, size_t frames);
    // A seekable file: the next Read starts at `frame`.  False when the
    // file holds no such frame (it is then at its start or its end).
    bool Seek(int64_t frame);
    // Decodes the whole file to count its frames, for a file that ends
    // before its header says; then at its start.
    int64_t CountFrames();

private:
    SoundFile() = default;
    bool OpenSf(std::string *why);
    void CloseSf();
    int64_t Discard(int64_t frames);

    bool raw_ = false;
    RawFormat rawFormat_;
    int64_t info_frames_ = 0;
    int info_format_ = 0, info_rate_ = 0, info_channels_ = 0;
    bool info_seekable_ = false;

    std::unique_ptr<ByteSource> bytes_;
    void *sf_ = nullptr;  // SNDFILE
    int format_ = 0;
    uint32_t rate_ = 0;
    unsigned channels_ = 0, fileChannels_ = 0;
    int64_t frames_ = 0;
    bool seekable_ = false;
    std::vector<float> scratch_;
};

// The most channels and the highest rate a file may have.
inline constexpr unsigned kMaxFileChannels = 256;
inline constexpr uint32_t kMaxFileRate = 768000;

}  // namespace winshim::winmm
