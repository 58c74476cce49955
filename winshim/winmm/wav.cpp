// The WAV reader.  Every offset is a uint64_t position checked against the
// bytes present before it is read, so no size in the file can make it read
// outside the buffer, wrap around or allocate more than the data chunk
// really holds.
#include "winmm/wav.h"

#include "winmm/input_file.h"


#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace winshim::winmm {
namespace {

// ParseFmt replaces the extensible tag with the sub-format's own, so Format::encoding ends up as 1
// or 3 and Decode has no third case to handle.
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The sub-format of an extensible fmt chunk is a GUID whose first two bytes
// are the plain format tag and whose remaining fourteen are always these.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Assembles the value byte by byte, so it works at any alignment and on a host of either byte
// order. The caller must already have checked that the bytes are present.
uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char *p) {
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Returns false so that a check can report and leave in one statement; a null `error` just drops
// the message.
bool Fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

// A chunk id as text for messages: printable characters as they are, the
// rest as \xHH, so that the message stays one line.
std::string FourCc(const unsigned char *p) {
    std::string s = "'";
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\'' && p[i] != '\\') {
            s += static_cast<char>(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            s += hex;
        }
    }
    return s + "'";
}

std::string Num(uint64_t v) { return std::to_string(v); }

// Holds usable values only once ParseFmt has returned true. Decode divides and steps by blockAlign
// without checking it again.
struct Format {
    uint16_t encoding = 0;  // kTagPcm or kTagFloat
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

// The caller guarantees that `size` bytes are present at `p`. Fields are written before they are
// checked, so after a failure *f may be half filled and must not be used.
bool ParseFmt(const unsigned char *p, uint32_t size, Format *f, std::string *error) {
    if (size < 16) return Fail(error, "fmt chunk too short (" + Num(size) + " bytes, at least 16 needed)");
    uint16_t tag = Le16(p);
    f->channels = Le16(p + 2);
    f->rate = Le32(p + 4);
    // The four bytes skipped at offset 8 are the average byte rate, which is neither checked nor
    // used.
    f->blockAlign = Le16(p + 12);
    f->bits = Le16(p + 14);

    if (tag == kTagExtensible) {
        // 40 is the 16 basic bytes, the 2-byte extension size and a 22-byte extension: valid bits
        // (2), channel mask (4) and GUID (16).
        if (size < 40) {
            return Fail(error, "extensible fmt chunk too short (" + Num(size) + " bytes, at least 40 needed)");
        }
        uint16_t extension = Le16(p + 16);
        if (extension < 22) {
            return Fail(error, "extensible fmt chunk has a " + Num(extension) + "-byte extension (at least 22 needed)");
        }
        uint16_t validBits = Le16(p + 18);
        const unsigned char *guid = p + 24;
        uint16_t sub = Le16(guid);
        if (std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) != 0 ||
            (sub != kTagPcm && sub != kTagFloat)) {
            return Fail(error, "unsupported extensible sub-format (only PCM and IEEE float are read)");
        }
        // The valid bit count is checked but not kept. Samples are decoded at their full container
        // width, so 24 valid bits in a 32-bit sample go through the 32-bit branch.
        if (validBits > f->bits) {
            return Fail(error, Num(validBits) + " valid bits in a " + Num(f->bits) + "-bit sample");
        }
        // From here an extensible file passes through the same limits as a plain one.
        tag = sub;
    } else if (tag != kTagPcm && tag != kTagFloat) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", tag);
        return Fail(error, std::string("unsupported format tag ") + hex + " (only PCM and IEEE float are read)");
    }
    f->encoding = tag;

    if (f->channels == 0) return Fail(error, "the fmt chunk declares no channels");
    if (f->channels > kMaxWavChannels) {
        return Fail(error, Num(f->channels) + " channels (at most " + Num(kMaxWavChannels) + ")");
    }
    if (f->rate == 0) return Fail(error, "sample rate 0 Hz");
    if (f->rate > kMaxWavRate) {
        return Fail(error, "sample rate " + Num(f->rate) + " Hz (at most " + Num(kMaxWavRate) + ")");
    }
    if (f->encoding == kTagPcm && f->bits != 8 && f->bits != 16 && f->bits != 24 && f->bits != 32) {
        return Fail(error, Num(f->bits) + "-bit PCM (only 8, 16, 24 and 32 bits are read)");
    }
    if (f->encoding == kTagFloat && f->bits != 32) {
        return Fail(error, Num(f->bits) + "-bit float (only 32 bits are read)");
    }
    // For 2 channels of 24 bits this is 2 * 3 = 6. Requiring equality keeps blockAlign above zero
    // for the division in Decode, and keeps every channel's sample inside its frame.
    uint32_t expected = static_cast<uint32_t>(f->channels) * (f->bits / 8u);
    if (f->blockAlign != expected) {
        return Fail(error, "block align " + Num(f->blockAlign) + " does not match " + Num(f->channels) +
                               " channels of " + Num(f->bits) + " bits (" + Num(expected) + " expected)");
    }
    return true;
}

float Clamp(float v) {
    // NaN is the only value unequal to itself, and std::clamp would let it through. Infinities
    // need no such test: they clamp to -1 or 1.
    if (!(v == v)) return 0.0f;  // NaN
    return std::clamp(v, -1.0f, 1.0f);
}

// Decodes `frames` frames starting at `p`, keeping the first `kept`
// channels of each.
template <typename Decode>
void DecodeFrames(const unsigned char *p, uint64_t frames, const Format &f, unsigned kept, float *out,
                  Decode decode) {
    // Samples are `step` bytes apart, but `p` moves by the whole frame, which skips the channels
    // not kept. With 6 channels of 16 bits and 2 kept, the reads are at offsets 0 and 2, then 12
    // and 14.
    const unsigned step = f.bits / 8u;
    for (uint64_t i = 0; i < frames; ++i, p += f.blockAlign) {
        for (unsigned c = 0; c < kept; ++c) *out++ = decode(p + c * step);
    }
}

// Expects a format accepted by ParseFmt. The division drops an incomplete last frame: 1003 bytes
// at a block align of 4 give 250 frames.
bool Decode(const unsigned char *p, uint64_t bytes, const Format &f, WavAudio *out, std::string *error) {
    const uint64_t frames = bytes / f.blockAlign;
    if (frames == 0) return Fail(error, "no audio (the data chunk holds no whole frame)");
    const unsigned kept = std::min<unsigned>(f.channels, 2);
    const uint64_t count = frames * kept;
    // Checked before the allocation below. The product cannot wrap, since a frame has at least one
    // byte per kept channel and `count` is therefore at most `bytes`.
    if (count > kMaxWavSamples) {
        return Fail(error, "too long: " + Num(count) + " samples to decode (at most " + Num(kMaxWavSamples) + ")");
    }
    // Built in a local and moved out only at the end, so a failure here leaves *out as the caller
    // cleared it.
    WavAudio audio;
    try {
        audio.samples.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return Fail(error, "not enough memory for " + Num(count) + " samples");
    }
    float *dst = audio.samples.data();
    if (f.encoding == kTagFloat) {
        // Only float data needs Clamp; the integer branches divide by their full scale and cannot
        // leave [-1, 1].
        DecodeFrames(p, frames, f, kept, dst, [](const unsigned char *s) { return Clamp(std::bit_cast<float>(Le32(s))); });
    } else if (f.bits == 8) {
        // 8-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255 gives
        // 127/128.
        DecodeFrames(p, frames, f, kept, dst, [](const unsigned char *s) { return (s[0] - 128) / 128.0f; });
    } else if (f.bits == 16) {
        DecodeFrames(p, frames, f, kept, dst,
                     [](const unsigned char *s) { return static_cast<int16_t>(Le16(s)) / 32768.0f; });
    } else if (f.bits == 24) {
        DecodeFrames(p, frames, f, kept, dst, [](const unsigned char *s) {
            int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
            // Extends the sign from bit 23: 0xFFFFFF is 16777215, less 16777216 is -1.
            if (v & 0x800000) v -= 0x1000000;
            return v / 8388608.0f;
        });
    } else {
        DecodeFrames(p, frames, f, kept, dst, [](const unsigned char *s) {
            // The division is done in double, where it is exact, so rounding happens once, in the
            // cast to float. The largest sample rounds up to exactly 1.0, still in range.
            return static_cast<float>(static_cast<int32_t>(Le32(s)) / 2147483648.0);
        });
    }
    audio.rate = f.rate;
    // `channels` describes the layout of `samples`, while `fileChannels` keeps the declared count:
    // a 6-channel file gives 2 and 6.
    audio.channels = static_cast<uint16_t>(kept);
    audio.fileChannels = f.channels;
    audio.encoding = f.encoding;
    audio.bits = f.bits;
    *out = std::move(audio);
    return true;
}

// The path as it appears in a message: control characters would break the
// one line, so they show as '?'.

}  // namespace

// Walks the chunks from offset 12, remembers the latest fmt chunk and stops at the first data
// chunk; whatever follows that is not looked at.
bool ReadWav(const unsigned char *data, size_t size, WavAudio *out, std::string *error) {
    *out = WavAudio{};
    if (size < 12) return Fail(error, "not a WAV file (too short for a RIFF header)");
    if (std::memcmp(data, "RF64", 4) == 0) return Fail(error, "RF64 files are not supported");
    if (std::memcmp(data, "RIFF", 4) != 0) return Fail(error, "not a RIFF file");
    if (std::memcmp(data + 8, "WAVE", 4) != 0) {
        return Fail(error, "not a WAVE file (RIFF form " + FourCc(data + 8) + ")");
    }
    // Writers that stream leave the RIFF size (and often the data size) as
    // a placeholder they never come back to fill in.
    const uint32_t riffSize = Le32(data + 4);
    const bool streamed = riffSize == 0 || riffSize == 0xFFFFFFFFu;

    const uint64_t end = size;
    uint64_t pos = 12;
    bool haveFmt = false;
    Format format;
    // `pos` never exceeds `end`, so the subtraction cannot wrap. Fewer than 8 bytes left cannot
    // hold a chunk header and end the walk without an error.
    while (end - pos >= 8) {
        const unsigned char *id = data + pos;
        const uint32_t chunkSize = Le32(data + pos + 4);
        const uint64_t body = pos + 8;
        const uint64_t available = end - body;

        // Tested ahead of the general overrun check below, because a streamed file's data chunk
        // may declare more than is present.
        if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFmt) return Fail(error, "the data chunk comes before the fmt chunk");
            uint64_t bytes = chunkSize;
            // A streamed file declaring 0xFFFFFFFF with 1000 bytes left decodes those 1000, but a
            // nonzero size that fits is still honoured. Without the streamed mark, a size of 0
            // stays 0 and Decode reports no audio.
            if (streamed && (chunkSize == 0 || chunkSize > available)) {
                bytes = available;
            } else if (chunkSize > available) {
                return Fail(error, "truncated: the data chunk holds " + Num(chunkSize) + " bytes but only " +
                                       Num(available) + " are present");
            }
            return Decode(data + body, bytes, format, out, error);
        }
        if (chunkSize > available) {
            return Fail(error, FourCc(id) + " chunk of " + Num(chunkSize) + " bytes runs past the end of the file (" +
                                   Num(available) + " bytes left)");
        }
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The overrun check above has already shown that the whole chunk is present, as
            // ParseFmt requires. A second fmt chunk before the data replaces the first.
            if (!ParseFmt(data + body, chunkSize, &format, error)) return false;
            haveFmt = true;
        }
        // Chunks are padded to an even size; a pad byte missing at the very
        // end of the file is of no consequence.
        pos = std::min(end, body + chunkSize + (chunkSize & 1u));
    }
    return Fail(error, haveFmt ? "no data chunk" : "no fmt chunk");
}

bool LoadWavFile(const std::string &path, WavAudio *out, std::string *error) {
    *out = WavAudio{};
    std::vector<unsigned char> bytes;
    if (!ReadInputFile(path, kMaxWavFileBytes, &bytes, error)) return false;
    // ReadWav's reason goes into a local so that the path can be put in front of it; a
    // ReadInputFile failure is passed on as it stands.
    std::string why;
    if (!ReadWav(bytes.data(), bytes.size(), out, &why)) return Fail(error, PrintablePath(path) + ": " + why);
    return true;
}

}  // namespace winshim::winmm
