// Compares two files of frame_pixels (frame_pixels.cpp describes the
// format) picture by picture, every pixel of every picture: the first
// picture that differs is reported with its name, its first differing pixel
// in row order and both colours, and how many of its pixels differ.
//
//   compare_pixels FIRST SECOND [FIRST_NAME SECOND_NAME]
//
// Exits 0 when every picture is the same, 1 when one differs, 2 when a file
// cannot be read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Rebuilds both pictures of a run from a file held whole in memory, one record at a time. Open
// must succeed first: it checks the header and sets both pictures to black. Each call of Next then
// changes one picture in place, so Pixels gives the state after the latest record, not a history.
// main keeps one reader per file, advances both by one record per round and compares the full
// pictures, stopping at the first difference.
class PixelReader {
public:
    bool Open(const char *path) {
        FILE *f = std::fopen(path, "rb");
        if (!f) return false;
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data_.insert(data_.end(), buf, buf + n);
        std::fclose(f);
        // 24 bytes are the 8 of the signature and four 32-bit words, so the Word calls below
        // cannot run past the end.
        if (data_.size() < 24 || std::string(data_.begin(), data_.begin() + 8) != "KVPIXEL1") return false;
        at_ = 8;
        for (int i = 0; i < 2; i++) {
            int w = (int)Word(), h = (int)Word();
            width_[i] = w;
            height_[i] = h;
            pictures_[i].assign((size_t)w * (size_t)h, 0);
        }
        return true;
    }
    int Width(int picture) const { return width_[picture]; }
    int Height(int picture) const { return height_[picture]; }
    const std::vector<uint32_t> &Pixels(int picture) const { return pictures_[picture]; }

    // The next record applied to its picture: false at the end, or when the
    // file is cut short or malformed (*error says which).
    bool Next(int *picture, std::string *name, std::string *error) {
        if (at_ >= data_.size()) return Broken("the file ends without its end mark", error);
        *picture = data_[at_++];
        if (*picture == 255) return false;
        if (*picture > 1 || at_ >= data_.size()) return Broken("a record of no picture", error);
        size_t length = data_[at_++];
        if (at_ + length > data_.size()) return Broken("a name cut short", error);
        name->assign(data_.begin() + (long)at_, data_.begin() + (long)(at_ + length));
        at_ += length;
        std::vector<uint32_t> &pixels = pictures_[*picture];
        uint64_t count = 0, next = 0, gap = 0;
        if (!Number(&count)) return Broken("a record cut short", error);
        for (uint64_t k = 0; k < count; k++) {
            if (!Number(&gap) || at_ >= data_.size()) return Broken("a record cut short", error);
            // Gaps count the unchanged pixels skipped: changed pixels 5, 6 and 10 arrive as 5, 0
            // and 3. A gap has at most 35 bits, so the 64-bit sum cannot wrap before the range
            // check.
            uint64_t i = next + gap;
            if (i >= pixels.size()) return Broken("a pixel outside its picture", error);
            int c = data_[at_++];
            if (c == 255) {
                if (at_ + 3 > data_.size()) return Broken("a colour cut short", error);
                // Every literal colour is appended, even one already in the table, because the
                // writer does the same. Dropping duplicates here would shift the later indexes.
                colours_.push_back((uint32_t)data_[at_] << 16 | (uint32_t)data_[at_ + 1] << 8 | data_[at_ + 2]);
                at_ += 3;
                c = (int)colours_.size() - 1;
            } else if ((size_t)c >= colours_.size()) {
                return Broken("a colour not yet met", error);
            }
            pixels[i] = colours_[(size_t)c];
            next = i + 1;
        }
        return true;
    }

private:
    uint32_t Word() {
        uint32_t v = (uint32_t)data_[at_] | (uint32_t)data_[at_ + 1] << 8 | (uint32_t)data_[at_ + 2] << 16 |
                     (uint32_t)data_[at_ + 3] << 24;
        at_ += 4;
        return v;
    }
    // Low seven bits come first, and a set top bit means more follow: 0xac 0x02 gives 44 + (2 <<
    // 7) = 300. Fails when the data runs out or a fifth byte still asks for more.
    bool Number(uint64_t *v) {
        *v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (at_ >= data_.size()) return false;
            int b = data_[at_++];
            *v |= (uint64_t)(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool Broken(const char *what, std::string *error) {
        *error = what;
        return false;
    }

    std::vector<unsigned char> data_;
    size_t at_ = 0;
    int width_[2] = {0, 0}, height_[2] = {0, 0};
    std::vector<uint32_t> pictures_[2];
    // Shared by both pictures and kept across records, so records must be read in file order.
    std::vector<uint32_t> colours_;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: compare_pixels FIRST SECOND [FIRST_NAME SECOND_NAME]\n");
        return 2;
    }
    const char *names[2] = {argc == 5 ? argv[3] : argv[1], argc == 5 ? argv[4] : argv[2]};
    PixelReader run[2];
    for (int r = 0; r < 2; r++) {
        if (!run[r].Open(argv[1 + r])) {
            std::printf("%s: cannot read %s as frame_pixels' output\n", names[r], argv[1 + r]);
            return 2;
        }
    }
    for (int p = 0; p < 2; p++) {
        if (run[0].Width(p) != run[1].Width(p) || run[0].Height(p) != run[1].Height(p)) {
            std::printf("the %s is %d x %d on %s and %d x %d on %s\n", p == 0 ? "client area" : "line canvas",
                        run[0].Width(p), run[0].Height(p), names[0], run[1].Width(p), run[1].Height(p), names[1]);
            return 1;
        }
    }
    int counts[2] = {0, 0};
    for (;;) {
        int picture[2];
        std::string name[2], error[2];
        bool more[2];
        // Both files advance before anything is judged, which keeps the records paired.
        for (int r = 0; r < 2; r++) more[r] = run[r].Next(&picture[r], &name[r], &error[r]);
        // Errors come before the end test, since a damaged file also returns false and would
        // otherwise pass for one that ended.
        for (int r = 0; r < 2; r++) {
            if (!error[r].empty()) {
                std::printf("%s: %s after %d pictures\n", names[r], error[r].c_str(), counts[0] + counts[1]);
                return 2;
            }
        }
        if (!more[0] || !more[1]) {
            if (more[0] != more[1]) {
                std::printf("%s ends after %d pictures, %s goes on\n", names[more[0] ? 1 : 0], counts[0] + counts[1],
                            names[more[0] ? 0 : 1]);
                return 1;
            }
            break;
        }
        // From here on both records are for the same picture, and the sizes were matched before
        // the loop, so a and b below have equal length.
        if (picture[0] != picture[1] || name[0] != name[1]) {
            // The sum counts the records already compared, so the one at hand is one more.
            std::printf("the runs part at picture %d: \"%s\" on %s, \"%s\" on %s\n", counts[0] + counts[1] + 1,
                        name[0].c_str(), names[0], name[1].c_str(), names[1]);
            return 1;
        }
        int p = picture[0];
        counts[p]++;
        const std::vector<uint32_t> &a = run[0].Pixels(p), &b = run[1].Pixels(p);
        size_t first = a.size(), differing = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] != b[i]) {
                if (differing++ == 0) first = i;
            }
        }
        if (differing) {
            int w = run[0].Width(p);
            // Pixels lie row by row, so index 330 on a canvas 160 wide is (10, 2). A differing
            // pixel means the picture is not empty, so w is not zero.
            std::printf("%s picture %d, \"%s\": pixel (%d, %d) is #%06x on %s and #%06x on %s (%zu differing "
                        "pixel%s in it)\n",
                        p == 0 ? "window" : "line", counts[p], name[0].c_str(), (int)(first % (size_t)w),
                        (int)(first / (size_t)w), (unsigned)a[first], names[0], (unsigned)b[first], names[1], differing,
                        differing == 1 ? "" : "s");
            return 1;
        }
    }
    std::printf("%d pictures of the window and %d lines: every pixel the same on %s and %s\n", counts[0], counts[1],
                names[0], names[1]);
    return 0;
}
