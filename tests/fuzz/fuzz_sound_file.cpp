// Any bytes as a sound file, through the decoder's seam: the virtual-I/O
// callbacks over the bytes (read as a seekable file and as a stream), the
// decoder, and the resampler behind the source.  Either the bytes are
// refused with one line, or they give frames of one or two channels with
// every value in [-1, 1]; a source over them then plays in 8-bit mono and
// 16-bit stereo at 11025 Hz, and cutting the stereo stream into odd
// pieces, some skipped, gives the bytes of one long Produce.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winmm/sound_file.h"
#include "winmm/sources.h"

using namespace winshim::winmm;

namespace {

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "fuzz_sound_file: %s\n", what);
    std::abort();
}

WAVEFORMATEX Format(WORD channels, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = 11025;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

std::vector<uint8_t> Play(Source &source, const WAVEFORMATEX &format, size_t count) {
    if (source.Open(format, nullptr) != MMSYSERR_NOERROR) Die("the source refused a format it supports");
    std::vector<uint8_t> out(count);
    if (source.Produce(out.data(), count) != count) Die("the source ran out");
    source.Close();
    return out;
}

// Opens the bytes; on a refusal checks its line.  At most `frames` frames
// are read and checked.
std::unique_ptr<SoundFile> Decode(const uint8_t *data, size_t size, bool stream, const RawFormat *raw) {
    std::string why;
    auto file = SoundFile::Open(MemoryBytes(data, size, stream), raw, &why);
    if (!file) {
        if (why.empty() || why.find('\n') != std::string::npos) Die("a refusal without a one-line message");
        return nullptr;
    }
    if (file->Channels() < 1 || file->Channels() > 2 || file->Rate() < 1 || file->Rate() > kMaxFileRate) {
        Die("an opened file out of shape");
    }
    return file;
}

void CheckFrames(SoundFile &file, size_t most) {
    std::vector<float> frames(1024 * file.Channels());
    size_t total = 0;
    while (total < most) {
        const size_t n = file.Read(frames.data(), 1024);
        for (size_t i = 0; i < n * file.Channels(); ++i) {
            if (!(frames[i] >= -1.0f && frames[i] <= 1.0f)) Die("a decoded value outside [-1, 1]");
        }
        if (n < 1024) break;
        total += n;
    }
}

}  // namespace

// libsndfile 1.2 leaves libvorbis's codec setup behind when it gives up on
// a damaged Ogg Vorbis header: the library's leak, not ours, so it is not
// reported.
extern "C" const char *__lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // As a stream first: the decoder may only look back at the header.
    if (auto stream = Decode(data, size, true, nullptr)) CheckFrames(*stream, 1 << 16);
    // The first byte chooses a raw format too.
    const RawFormat raw{size > 0 && (data[0] & 1) ? 8000u : 44100u, size > 0 ? (data[0] & 6u) * 8u % 48u : 16u,
                        size > 0 ? 1u + (data[0] >> 7) : 2u};
    if (raw.bits == 0 || raw.bits == 16 || raw.bits == 32) {
        if (auto pcm = Decode(data, size, true, &raw)) CheckFrames(*pcm, 1 << 16);
    }

    auto file = Decode(data, size, false, nullptr);
    if (!file) return 0;
    CheckFrames(*file, 1 << 16);
    if (!file->Seek(0)) return 0;  // damaged past repair: nothing to play
    // An MPEG stream's decoder resynchronises on damaged frames from where it
    // is sought to, so a skip that seeks may land on other samples than
    // decoding through would: there only the lengths must agree.
    const bool exact_seeks = file->Container().find("MPEG") == std::string::npos;
    auto source = MakeSoundSource(std::move(file), "fuzz");
    Play(*source, Format(1, 8), 2048);
    const WAVEFORMATEX stereo = Format(2, 16);
    const std::vector<uint8_t> whole = Play(*source, stereo, 2048);

    if (source->Open(stereo, nullptr) != MMSYSERR_NOERROR) Die("the source refused to open again");
    std::vector<uint8_t> piece(2048);
    size_t at = 0, n = 1 + size % 5;
    for (int i = 0; at < whole.size(); ++i) {
        const size_t take = std::min(n, whole.size() - at);
        if (i % 3 == 2) {
            source->Skip(take);
        } else {
            if (source->Produce(piece.data(), take) != take) Die("the source ran out");
            if (exact_seeks && std::memcmp(piece.data(), whole.data() + at, take) != 0) {
                Die("pieces differ from one long Produce");
            }
        }
        at += take;
        n = n * 3 % 61 + 1;
    }
    source->Close();
    return 0;
}
