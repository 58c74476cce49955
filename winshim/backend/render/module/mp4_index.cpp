// An MP4 written in fragments made whole (mp4_index.h).
//
// The file as the muxer leaves it, with fragments and its index deferred
// to the first one:
//   ftyp  moov (tracks, no samples; mvex)  moof mdat  moof mdat ...  mfra
// and as it is made here:
//   ftyp  free                             free mdat  free mdat ...  moov
// Each fragment's run of one track's samples (trun) is one chunk of the
// new sample tables, at the same offset.  The tables are written one after
// another, each in a pass over the fragments read back from the file, so
// that nothing is kept in memory but one fragment's header.
#include "backend/render/module/mp4_index.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace winshim::render {

namespace {

constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint64_t Be64(const uint8_t *p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// A trun's sample flags: sample_is_non_sync_sample.
constexpr uint32_t kNonSync = 0x00010000;

// One box: its type, and where it, its payload and its end are.
struct Box {
    uint32_t type = 0;
    uint64_t at = 0, body = 0, end = 0;
};

// The box at `at` in [at, end): false where none fits.  `header` holds the
// 16 bytes at `at` (fewer where the range ends sooner).
bool ParseBox(const uint8_t *header, uint64_t at, uint64_t end, Box *box) {
    if (end < at + 8) return false;
    uint64_t size = Be32(header);
    box->type = Be32(header + 4);
    box->at = at;
    box->body = at + 8;
    if (size == 1) {
        if (end < at + 16) return false;
        size = Be64(header + 8);
        box->body = at + 16;
    } else if (size == 0) {
        size = end - at;
    }
    if (size < box->body - at || size > end - at) return false;
    box->end = at + size;
    return true;
}

// A box's payload in memory, its children read one by one.
struct Span {
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint32_t type = 0;

    // The child box after `*at` (0 first); false after the last.
    bool Next(size_t *at, Span *child) const {
        if (*at >= size) return false;
        uint8_t header[16] = {};
        std::memcpy(header, data + *at, std::min<size_t>(16, size - *at));
        Box box;
        if (!ParseBox(header, *at, size, &box)) return false;
        child->data = data + box.body;
        child->size = static_cast<size_t>(box.end - box.body);
        child->type = box.type;
        *at = static_cast<size_t>(box.end);
        return true;
    }
    bool Find(uint32_t want, Span *child) const {
        size_t at = 0;
        while (Next(&at, child)) {
            if (child->type == want) return true;
        }
        return false;
    }
};

// What the file says of one track, and what its fragments add up to.
struct Track {
    uint32_t id = 0;
    uint32_t timescale = 0;
    bool aac = false;  // its samples are AAC: each needs the one before (a roll of -1)
    // trex's defaults for its fragments.
    uint32_t default_duration = 0, default_size = 0, default_flags = 0;
    // The edit list: the empty edits before the media (in the movie's
    // timescale), and where in the media the presentation begins.
    uint64_t empty = 0;
    int64_t media_time = 0;
    uint32_t media_rate = 0x00010000;
    // From the fragments: where the first begins in the media's time (its
    // tfdt; the tables begin at 0), and where the last picture shown ends
    // (with composition offsets, not the last decoded).
    uint64_t first = 0;
    uint64_t samples = 0, chunks = 0, duration = 0, syncs = 0, shown_end = 0;
    uint64_t stts = 0, ctts = 0, stsc = 0;  // entries of each table
    bool offsets = false, negative_offsets = false;
    uint64_t last_chunk = 0;  // the highest chunk offset
};

struct Sample {
    uint64_t dts = 0;  // decode time, from the track's first sample
    uint32_t duration = 0, size = 0, flags = 0;
    int64_t offset = 0;  // composition time offset
};

class Indexer {
public:
    explicit Indexer(int fd) : fd_(fd) {}

    bool Run(std::string *error) {
        if (!Scan() || !ReadMoov() || !Count() || !WriteMoov() || !Free()) {
            *error = error_;
            return false;
        }
        return true;
    }

private:
    bool Fail(const std::string &what, bool from_errno = false) {
        if (error_.empty()) {
            saved_errno_ = from_errno ? errno : 0;
            error_ = from_errno ? what + ": " + std::strerror(errno) : what;
        }
        errno = saved_errno_;
        return false;
    }

    bool Read(uint64_t at, void *to, size_t n) {
        auto *p = static_cast<uint8_t *>(to);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Fail("cannot read the video back", true);
            if (got == 0) return Fail("the video ends too soon");
            p += got;
            at += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    bool Write(uint64_t at, const void *from, size_t n) {
        const auto *p = static_cast<const uint8_t *>(from);
        while (n > 0) {
            const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = ENOSPC;
                return Fail("write error", true);
            }
            p += put;
            at += static_cast<uint64_t>(put);
            n -= static_cast<size_t>(put);
        }
        return true;
    }

    // The top-level box at `at`, below end_; false at the end (or where
    // the file is not boxes: then with error_ set).
    bool TopBox(uint64_t at, Box *box) {
        if (at >= end_) return false;
        uint8_t header[16] = {};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(16, end_ - at));
        if (!Read(at, header, n)) return false;
        if (!ParseBox(header, at, end_, box)) return Fail("the video's boxes do not fit in it");
        return true;
    }

    // Where the moov and the mfra are; the new moov goes where the mfra was.
    bool Scan() {
        const off_t size = ::lseek(fd_, 0, SEEK_END);
        if (size < 0) return Fail("cannot read the video back", true);
        end_ = static_cast<uint64_t>(size);
        Box box;
        for (uint64_t at = 0; TopBox(at, &box); at = box.end) {
            if (box.type == Tag("moov")) moov_ = box;
            if (box.type == Tag("mfra")) {
                end_ = box.at;
                break;
            }
        }
        if (!error_.empty()) return false;
        if (moov_.type == 0) return Fail("the video has no moov");
        return true;
    }

    bool ReadMoov() {
        if (moov_.end - moov_.body > (1u << 24)) return Fail("the video's moov is too large");
        moov_data_.resize(static_cast<size_t>(moov_.end - moov_.body));
        if (!Read(moov_.body, moov_data_.data(), moov_data_.size())) return false;
        const Span moov{moov_data_.data(), moov_data_.size(), Tag("moov")};
        Span child;
        if (!moov.Find(Tag("mvhd"), &child) || child.size < 20) return Fail("the video has no mvhd");
        movie_timescale_ = Be32(child.data + (child.data[0] == 1 ? 20 : 12));
        size_t at = 0;
        while (moov.Next(&at, &child)) {
            if (child.type == Tag("trak") && !ReadTrak(child)) return false;
        }
        Span mvex, trex;
        if (moov.Find(Tag("mvex"), &mvex)) {
            size_t t = 0;
            while (mvex.Next(&t, &trex)) {
                if (trex.type != Tag("trex") || trex.size < 24) continue;
                for (Track &track : tracks_) {
                    if (track.id != Be32(trex.data + 4)) continue;
                    track.default_duration = Be32(trex.data + 12);
                    track.default_size = Be32(trex.data + 16);
                    track.default_flags = Be32(trex.data + 20);
                }
            }
        }
        if (tracks_.empty() || movie_timescale_ == 0) return Fail("the video has no tracks");
        return true;
    }

    bool ReadTrak(const Span &trak) {
        Track track;
        Span tkhd, mdia, mdhd, edts, elst, minf, stbl, stsd;
        if (!trak.Find(Tag("tkhd"), &tkhd) || tkhd.size < 24 || !trak.Find(Tag("mdia"), &mdia) ||
            !mdia.Find(Tag("mdhd"), &mdhd) || mdhd.size < 20) {
            return Fail("a track of the video has no header");
        }
        track.id = Be32(tkhd.data + (tkhd.data[0] == 1 ? 20 : 12));
        track.timescale = Be32(mdhd.data + (mdhd.data[0] == 1 ? 20 : 12));
        if (track.timescale == 0) return Fail("a track of the video has no timescale");
        if (mdia.Find(Tag("minf"), &minf) && minf.Find(Tag("stbl"), &stbl) && stbl.Find(Tag("stsd"), &stsd) &&
            stsd.size >= 16) {
            track.aac = Be32(stsd.data + 12) == Tag("mp4a");
        }
        if (trak.Find(Tag("edts"), &edts) && edts.Find(Tag("elst"), &elst) && elst.size >= 8) {
            const bool v1 = elst.data[0] == 1;
            const size_t entry = v1 ? 20 : 12;
            const uint32_t count = Be32(elst.data + 4);
            for (uint32_t i = 0; i < count && 8 + (i + 1) * entry <= elst.size; ++i) {
                const uint8_t *e = elst.data + 8 + i * entry;
                const uint64_t duration = v1 ? Be64(e) : Be32(e);
                const int64_t time = v1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
                if (time == -1) {
                    track.empty += duration;
                } else {
                    track.media_time = time;
                    track.media_rate = Be32(e + (v1 ? 16 : 8));
                }
            }
        }
        tracks_.push_back(track);
        return true;
    }

    // Every run of `track`'s samples in the fragments, in order: `run` with
    // its data's offset and its samples, then `sample` for each.  *first
    // (if given) is where the first fragment begins in the media's time.
    bool ForEachRun(const Track &track, const std::function<void(uint64_t offset, uint32_t count)> &run,
                    const std::function<void(const Sample &)> &sample, uint64_t *first = nullptr) {
        Time time;
        Box box;
        for (uint64_t at = 0; TopBox(at, &box); at = box.end) {
            if (box.type != Tag("moof")) continue;
            if (box.end - box.body > (1u << 26)) return Fail("a fragment's header is too large");
            moof_.resize(static_cast<size_t>(box.end - box.body));
            if (!Read(box.body, moof_.data(), moof_.size())) return false;
            const Span moof{moof_.data(), moof_.size(), Tag("moof")};
            Span traf;
            size_t t = 0;
            uint64_t data_end = box.at;  // where the last traf's data ended
            bool first_traf = true;
            while (moof.Next(&t, &traf)) {
                if (traf.type != Tag("traf")) continue;
                if (!Traf(track, box.at, first_traf, traf, &data_end, &time, run, sample)) return false;
                first_traf = false;
            }
        }
        if (first) *first = time.origin;
        return error_.empty();
    }

    // A pass's place in a track's time: where its first fragment begins,
    // and the decode time of the next sample from there.
    struct Time {
        uint64_t origin = 0, dts = 0;
        bool begun = false;
    };

    bool Traf(const Track &track, uint64_t moof_at, bool first, const Span &traf, uint64_t *data_end, Time *time,
              const std::function<void(uint64_t, uint32_t)> &run, const std::function<void(const Sample &)> &sample) {
        Span tfhd;
        if (!traf.Find(Tag("tfhd"), &tfhd) || tfhd.size < 8) return Fail("a fragment has no tfhd");
        const uint32_t flags = Be32(tfhd.data) & 0xFFFFFF;
        const uint32_t id = Be32(tfhd.data + 4);
        size_t p = 8;
        const auto field = [&](size_t n, uint64_t fallback) -> uint64_t {
            if (p + n > tfhd.size) return fallback;
            const uint64_t v = n == 8 ? Be64(tfhd.data + p) : Be32(tfhd.data + p);
            p += n;
            return v;
        };
        // The base every run's data_offset counts from.
        uint64_t base = first ? moof_at : *data_end;
        if (flags & 0x000001) base = field(8, base);
        if (flags & 0x000002) field(4, 0);  // sample_description_index
        const Track *mine = id == track.id ? &track : nullptr;
        const Track *defaults = mine;
        for (const Track &other : tracks_) {
            if (other.id == id) defaults = &other;
        }
        uint32_t duration = defaults ? defaults->default_duration : 0;
        uint32_t size = defaults ? defaults->default_size : 0;
        uint32_t sample_flags = defaults ? defaults->default_flags : 0;
        if (flags & 0x000008) duration = static_cast<uint32_t>(field(4, duration));
        if (flags & 0x000010) size = static_cast<uint32_t>(field(4, size));
        if (flags & 0x000020) sample_flags = static_cast<uint32_t>(field(4, sample_flags));
        if (!(flags & 0x000001) && (flags & 0x020000)) base = moof_at;  // default-base-is-moof

        Span child;
        if (mine && traf.Find(Tag("tfdt"), &child) && child.size >= 8) {
            const uint64_t start = child.data[0] == 1 && child.size >= 12 ? Be64(child.data + 4) : Be32(child.data + 4);
            if (!time->begun) time->origin = start;
            if (start != time->origin + time->dts) return Fail("the video's fragments leave a gap in a track");
        }
        if (mine) time->begun = true;
        uint64_t next = base;  // where a run without its own offset begins
        size_t at = 0;
        while (traf.Next(&at, &child)) {
            if (child.type != Tag("trun") || child.size < 8) continue;
            const uint8_t version = child.data[0];
            const uint32_t tflags = Be32(child.data) & 0xFFFFFF;
            const uint32_t count = Be32(child.data + 4);
            size_t q = 8;
            uint64_t offset = next;
            if (tflags & 0x001) {
                if (q + 4 > child.size) return Fail("a fragment's trun is cut short");
                offset = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Be32(child.data + q))));
                q += 4;
            }
            uint32_t first_flags = sample_flags;
            bool has_first_flags = false;
            if (tflags & 0x004) {
                if (q + 4 > child.size) return Fail("a fragment's trun is cut short");
                first_flags = Be32(child.data + q);
                has_first_flags = true;
                q += 4;
            }
            const size_t each = 4u * (((tflags & 0x100) != 0) + ((tflags & 0x200) != 0) + ((tflags & 0x400) != 0) +
                                      ((tflags & 0x800) != 0));
            if (count > 0 && (child.size - q) / std::max<size_t>(each, 1) < count && each > 0) {
                return Fail("a fragment's trun is cut short");
            }
            if (mine && count > 0) run(offset, count);
            uint64_t bytes = 0;
            for (uint32_t i = 0; i < count; ++i) {
                Sample s;
                s.duration = duration;
                s.size = size;
                s.flags = i == 0 && has_first_flags ? first_flags : sample_flags;
                if (tflags & 0x100) {
                    s.duration = Be32(child.data + q);
                    q += 4;
                }
                if (tflags & 0x200) {
                    s.size = Be32(child.data + q);
                    q += 4;
                }
                if (tflags & 0x400) {
                    s.flags = Be32(child.data + q);
                    q += 4;
                }
                if (tflags & 0x800) {
                    const uint32_t v = Be32(child.data + q);
                    s.offset = version == 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(static_cast<int32_t>(v));
                    q += 4;
                }
                bytes += s.size;
                if (mine) {
                    s.dts = time->dts;
                    time->dts += s.duration;
                    sample(s);
                }
            }
            next = offset + bytes;
            *data_end = next;
        }
        return true;
    }

    // The tables' sizes and the tracks' durations, in one pass a track.
    bool Count() {
        for (Track &track : tracks_) {
            uint32_t last_count = 0, last_duration = 0;
            int64_t last_offset = 0;
            bool any = false;
            const bool ok = ForEachRun(
                track,
                [&](uint64_t offset, uint32_t count) {
                    if (track.chunks == 0 || count != last_count) ++track.stsc;
                    last_count = count;
                    ++track.chunks;
                    track.last_chunk = std::max(track.last_chunk, offset);
                },
                [&](const Sample &s) {
                    if (!any || s.duration != last_duration) ++track.stts;
                    if (!any || s.offset != last_offset) ++track.ctts;
                    if (s.offset != 0) track.offsets = true;
                    if (s.offset < 0) track.negative_offsets = true;
                    if (!(s.flags & kNonSync)) ++track.syncs;
                    last_duration = s.duration;
                    last_offset = s.offset;
                    any = true;
                    ++track.samples;
                    track.duration += s.duration;
                    const int64_t end = static_cast<int64_t>(s.dts + s.duration) + s.offset;
                    if (end > 0) track.shown_end = std::max(track.shown_end, static_cast<uint64_t>(end));
                },
                &track.first);
            if (!ok) return false;
            // The tables begin at 0: a first fragment later in the media's
            // time moves the edit's start back, or delays the track.
            if (track.first > 0) {
                const int64_t start = track.media_time - static_cast<int64_t>(track.first);
                if (start >= 0) {
                    track.media_time = start;
                } else {
                    track.empty += Scaled(static_cast<uint64_t>(-start), track.timescale);
                    track.media_time = 0;
                }
            }
            if (track.samples > UINT32_MAX) return Fail("the video has too many samples");
        }
        return true;
    }

    // The track's presentation in the movie's timescale: its empty edits,
    // then its media from media_time to the end of the last sample shown,
    // rounded up.
    uint64_t Presented(const Track &track) const {
        const uint64_t from = track.media_time > 0 ? static_cast<uint64_t>(track.media_time) : 0;
        const uint64_t media = track.shown_end > from ? track.shown_end - from : 0;
        return track.empty + Scaled(media, track.timescale);
    }
    uint64_t Scaled(uint64_t t, uint32_t timescale) const {
        const unsigned __int128 n = static_cast<unsigned __int128>(t) * movie_timescale_ + timescale - 1;
        return static_cast<uint64_t>(n / timescale);
    }

    // ---- writing, at end_ on

    void Put8(uint8_t v) { out_.push_back(v); }
    void Put16(uint16_t v) {
        Put8(static_cast<uint8_t>(v >> 8));
        Put8(static_cast<uint8_t>(v));
    }
    void Put32(uint32_t v) {
        Put16(static_cast<uint16_t>(v >> 16));
        Put16(static_cast<uint16_t>(v));
    }
    void Put64(uint64_t v) {
        Put32(static_cast<uint32_t>(v >> 32));
        Put32(static_cast<uint32_t>(v));
    }
    void PutBytes(const uint8_t *p, size_t n) { out_.insert(out_.end(), p, p + n); }
    uint64_t Here() const { return out_at_ + out_.size(); }

    bool Flush() {
        if (out_.empty()) return true;
        if (!Write(out_at_, out_.data(), out_.size())) return false;
        out_at_ += out_.size();
        out_.clear();
        return true;
    }
    bool FlushIfFull() { return out_.size() < (1u << 16) || Flush(); }

    // A box begun: its size is filled in by Close.
    uint64_t Open(uint32_t type) {
        const uint64_t at = Here();
        Put32(0);
        Put32(type);
        return at;
    }
    bool Close(uint64_t at) {
        const uint64_t size = Here() - at;
        if (size > UINT32_MAX) return Fail("the video's index is too large");
        const uint8_t bytes[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                  static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        if (at >= out_at_) {
            std::memcpy(out_.data() + (at - out_at_), bytes, 4);
            return true;
        }
        return Write(at, bytes, 4);
    }
    void Copy(const Span &box) {
        Put32(static_cast<uint32_t>(box.size + 8));
        Put32(box.type);
        PutBytes(box.data, box.size);
    }

    // mvhd, mdhd (`between` 4: the timescale) and tkhd (8: the track's id
    // and a reserved word) with a new duration, as version 1 where it needs
    // 64 bits.  One too short to hold it is copied.
    void Timed(const Span &box, size_t between, uint64_t duration) {
        const bool v1 = box.size > 0 && box.data[0] == 1;
        const size_t times = v1 ? 16 : 8, dur = v1 ? 8 : 4;
        const size_t head = 4 + times + between;
        if (box.size < head + dur) return Copy(box);
        const uint8_t *rest = box.data + head + dur;
        const size_t rest_size = box.size - head - dur;
        const uint64_t at = Open(box.type);
        if (!v1 && duration <= UINT32_MAX) {
            PutBytes(box.data, head);
            Put32(static_cast<uint32_t>(duration));
        } else {
            Put32(0x01000000 | (Be32(box.data) & 0xFFFFFF));
            if (v1) {
                PutBytes(box.data + 4, 16);
            } else {
                Put64(Be32(box.data + 4));
                Put64(Be32(box.data + 8));
            }
            PutBytes(box.data + 4 + times, between);
            Put64(duration);
        }
        PutBytes(rest, rest_size);
        Close(at);
    }

    bool WriteMoov() {
        out_at_ = end_;
        const Span moov{moov_data_.data(), moov_data_.size(), Tag("moov")};
        uint64_t longest = 0;
        for (const Track &track : tracks_) longest = std::max(longest, Presented(track));
        const uint64_t box = Open(Tag("moov"));
        Span child;
        size_t at = 0, trak = 0;
        while (moov.Next(&at, &child)) {
            if (child.type == Tag("mvhd")) {
                Timed(child, 4, longest);
            } else if (child.type == Tag("trak")) {
                if (!WriteTrak(child, tracks_[trak++])) return false;
            } else if (child.type != Tag("mvex")) {
                Copy(child);
            }
        }
        if (!Close(box) || !Flush()) return false;
        if (::ftruncate(fd_, static_cast<off_t>(out_at_)) != 0) return Fail("write error", true);
        return true;
    }

    bool WriteTrak(const Span &trak, const Track &track) {
        const uint64_t box = Open(Tag("trak"));
        Span child;
        size_t at = 0;
        bool edits = false;
        while (trak.Next(&at, &child)) {
            if (child.type == Tag("tkhd")) {
                Timed(child, 8, Presented(track));
            } else if (child.type == Tag("edts")) {
                WriteEdits(track);
                edits = true;
            } else if (child.type == Tag("mdia")) {
                if (!edits && (track.media_time > 0 || track.empty > 0)) WriteEdits(track);
                if (!WriteMdia(child, track)) return false;
            } else {
                Copy(child);
            }
        }
        return Close(box);
    }

    void WriteEdits(const Track &track) {
        const uint64_t edts = Open(Tag("edts"));
        const uint64_t elst = Open(Tag("elst"));
        const uint64_t presented = Presented(track) - track.empty;
        const bool v1 = track.empty > UINT32_MAX || presented > UINT32_MAX || track.media_time > INT32_MAX;
        Put32(v1 ? 0x01000000 : 0);
        Put32(track.empty ? 2 : 1);
        const auto entry = [&](uint64_t duration, int64_t time, uint32_t rate) {
            if (v1) {
                Put64(duration);
                Put64(static_cast<uint64_t>(time));
            } else {
                Put32(static_cast<uint32_t>(duration));
                Put32(static_cast<uint32_t>(static_cast<int32_t>(time)));
            }
            Put32(rate);
        };
        if (track.empty) entry(track.empty, -1, 0x00010000);
        entry(presented, track.media_time, track.media_rate);
        Close(elst);
        Close(edts);
    }

    bool WriteMdia(const Span &mdia, const Track &track) {
        const uint64_t box = Open(Tag("mdia"));
        Span child;
        size_t at = 0;
        while (mdia.Next(&at, &child)) {
            if (child.type == Tag("mdhd")) {
                Timed(child, 4, track.duration);
            } else if (child.type == Tag("minf")) {
                const uint64_t minf = Open(Tag("minf"));
                Span part;
                size_t p = 0;
                while (child.Next(&p, &part)) {
                    if (part.type == Tag("stbl")) {
                        if (!WriteStbl(part, track)) return false;
                    } else {
                        Copy(part);
                    }
                }
                if (!Close(minf)) return false;
            } else {
                Copy(child);
            }
        }
        return Close(box);
    }

    // One table of the sample tables, its entries from a pass over the
    // fragments; `entries` counted before.
    template <typename Fill>
    bool Table(uint32_t type, uint32_t version_flags, uint64_t entries, Fill fill) {
        const uint64_t box = Open(type);
        Put32(version_flags);
        Put32(static_cast<uint32_t>(entries));
        if (!fill()) return false;
        return Close(box);
    }

    // The track's samples as runs of one value (`value` of a sample): a
    // count and the value, each 32 bits, a run.
    template <typename Value>
    bool PutRuns(const Track &track, Value value) {
        uint32_t count = 0, last = 0;
        const bool done = ForEachRun(
            track, [](uint64_t, uint32_t) {},
            [&](const Sample &s) {
                const uint32_t v = value(s);
                if (count > 0 && v != last) {
                    Put32(count);
                    Put32(last);
                    count = 0;
                    FlushIfFull();
                }
                last = v;
                ++count;
            });
        if (count > 0) {
            Put32(count);
            Put32(last);
        }
        return done;
    }

    bool WriteStbl(const Span &stbl, const Track &track) {
        const uint64_t box = Open(Tag("stbl"));
        Span stsd;
        if (stbl.Find(Tag("stsd"), &stsd)) Copy(stsd);
        const auto none = [](uint64_t, uint32_t) {};
        const auto skip = [](const Sample &) {};
        // Runs of samples of one duration.
        bool ok = Table(Tag("stts"), 0, track.stts,
                        [&] { return PutRuns(track, [](const Sample &s) { return s.duration; }); });
        if (ok && track.offsets) {
            // Runs of one composition offset.
            ok = Table(Tag("ctts"), track.negative_offsets ? 0x01000000 : 0, track.ctts,
                       [&] { return PutRuns(track, [](const Sample &s) { return static_cast<uint32_t>(s.offset); }); });
        }
        if (ok && track.syncs < track.samples) {
            // The sync samples, numbered from 1.
            ok = Table(Tag("stss"), 0, track.syncs, [&] {
                uint32_t n = 0;
                return ForEachRun(track, none, [&](const Sample &s) {
                    ++n;
                    if (!(s.flags & kNonSync)) {
                        Put32(n);
                        FlushIfFull();
                    }
                });
            });
        }
        if (ok) {
            // Chunks of one number of samples: first chunk, samples, description 1.
            ok = Table(Tag("stsc"), 0, track.stsc, [&] {
                uint32_t chunk = 0, last = 0;
                return ForEachRun(
                    track,
                    [&](uint64_t, uint32_t count) {
                        ++chunk;
                        if (chunk == 1 || count != last) {
                            Put32(chunk);
                            Put32(count);
                            Put32(1);
                            FlushIfFull();
                        }
                        last = count;
                    },
                    skip);
            });
        }
        if (ok) {
            // Every sample's size (no common size: sample_size 0).
            const uint64_t sizes = Open(Tag("stsz"));
            Put32(0);
            Put32(0);
            Put32(static_cast<uint32_t>(track.samples));
            ok = ForEachRun(track, none,
                            [&](const Sample &s) {
                                Put32(s.size);
                                FlushIfFull();
                            }) &&
                 Close(sizes);
        }
        if (ok) {
            // Every chunk's offset, in 64 bits where the file is larger than 4 GB.
            const bool wide = track.last_chunk > UINT32_MAX;
            ok = Table(wide ? Tag("co64") : Tag("stco"), 0, track.chunks, [&] {
                return ForEachRun(
                    track,
                    [&](uint64_t offset, uint32_t) {
                        if (wide) {
                            Put64(offset);
                        } else {
                            Put32(static_cast<uint32_t>(offset));
                        }
                        FlushIfFull();
                    },
                    skip);
            });
        }
        if (ok && track.aac && track.samples > 0) {
            // AAC: every sample is decoded after the one before it (a roll
            // group of distance -1 for all of them), so that a seek starts a
            // packet early.
            const uint64_t sgpd = Open(Tag("sgpd"));
            Put32(0x01000000);
            Put32(Tag("roll"));
            Put32(2);
            Put32(1);
            Put16(static_cast<uint16_t>(-1));
            Close(sgpd);
            const uint64_t sbgp = Open(Tag("sbgp"));
            Put32(0);
            Put32(Tag("roll"));
            Put32(1);
            Put32(static_cast<uint32_t>(track.samples));
            Put32(1);
            Close(sbgp);
        }
        return ok && Close(box);
    }

    // The fragments' headers and the old moov become free space.
    bool Free() {
        static const uint8_t kFree[4] = {'f', 'r', 'e', 'e'};
        if (!Write(moov_.at + 4, kFree, 4) || !DropFragmentsBrand()) return false;
        Box box;
        for (uint64_t at = 0; TopBox(at, &box); at = box.end) {
            if (box.type == Tag("moof") && !Write(box.at + 4, kFree, 4)) return false;
        }
        return error_.empty();
    }

    // The ftyp without the brand that says the file is in fragments (iso6),
    // where the old moov follows it and can take up the room: then the file
    // begins as one written whole does.
    bool DropFragmentsBrand() {
        Box ftyp;
        if (!TopBox(0, &ftyp) || ftyp.type != Tag("ftyp") || ftyp.end != moov_.at || ftyp.body != ftyp.at + 8 ||
            ftyp.end - ftyp.body > 256) {
            return error_.empty();
        }
        std::vector<uint8_t> brands(static_cast<size_t>(ftyp.end - ftyp.body));
        if (!Read(ftyp.body, brands.data(), brands.size())) return false;
        std::vector<uint8_t> kept;
        for (size_t i = 0; i + 4 <= brands.size(); i += 4) {
            // The major brand and the minor version stay as they are.
            if (i < 8 || Be32(brands.data() + i) != Tag("iso6")) {
                kept.insert(kept.end(), brands.begin() + static_cast<ptrdiff_t>(i),
                            brands.begin() + static_cast<ptrdiff_t>(i) + 4);
            }
        }
        if (kept.size() + (brands.size() % 4) == brands.size()) return true;
        const uint64_t free_at = ftyp.body + kept.size();
        const uint64_t free_size = moov_.end - free_at;
        if (free_size > UINT32_MAX || moov_.body != moov_.at + 8) return true;
        std::vector<uint8_t> out;
        const auto put32 = [&out](uint64_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
        };
        put32(8 + kept.size());
        put32(Tag("ftyp"));
        out.insert(out.end(), kept.begin(), kept.end());
        put32(free_size);
        put32(Tag("free"));
        return Write(ftyp.at, out.data(), out.size());
    }

    int fd_;
    std::string error_;
    int saved_errno_ = 0;
    uint64_t end_ = 0;  // the fragments end here (the mfra, or the file's end)
    Box moov_;
    std::vector<uint8_t> moov_data_, moof_;
    uint32_t movie_timescale_ = 0;
    std::vector<Track> tracks_;
    std::vector<uint8_t> out_;  // the new moov's bytes not yet written
    uint64_t out_at_ = 0;       // where out_ goes in the file
};

}  // namespace

bool IndexFragments(int fd, std::string *error) {
    errno = 0;
    return Indexer(fd).Run(error);
}

}  // namespace winshim::render
