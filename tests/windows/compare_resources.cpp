// The resources two compilers made of one resource script, compared: a .res
// file (what MinGW's windres put into korvane.exe, read back with
// `windres -O res`) against the table korvane-rc made for the Linux build.
//
//   compare_resources FILE.res
//
// Every resource of either must be in the other, byte for byte; each that
// is not is one line on stdout.  Exits 0 when they agree, 1 when they do
// not, 2 when FILE.res cannot be read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "resources/resources.h"

namespace {

// A resource's key: its type number and its name (upper case) or number.
struct Key {
    uint16_t type;
    std::string name;  // empty for a numbered one
    uint16_t id;
    bool operator<(const Key &o) const { return std::tie(type, name, id) < std::tie(o.type, o.name, o.id); }
};

std::string Describe(const Key &k) {
    return "type " + std::to_string(k.type) + " " + (k.name.empty() ? "#" + std::to_string(k.id) : k.name);
}

// A .res file: a header before each resource, DWORD-aligned, names as
// 0xFFFF and a number or as a NUL-ended UTF-16 string.
class ResReader {
public:
    explicit ResReader(std::vector<uint8_t> bytes) : d_(std::move(bytes)) {}

    bool Read(std::map<Key, std::vector<uint8_t>> *out, std::string *error) {
        size_t p = 0;
        while (p < d_.size()) {
            uint32_t size = 0, header = 0;
            if (!U32(p, &size) || !U32(p + 4, &header) || header < 8 || p + header + size > d_.size()) {
                *error = "a resource header at byte " + std::to_string(p) + " runs past the end";
                return false;
            }
            size_t q = p + 8;
            uint16_t type = 0, id = 0;
            std::string type_name, name;
            if (!Id(&q, &type, &type_name) || !Id(&q, &id, &name)) {
                *error = "a name at byte " + std::to_string(p) + " runs past the end";
                return false;
            }
            const size_t data = p + header;
            // The empty resource a .res file starts with says only what it is.
            if (!(size == 0 && type == 0 && type_name.empty())) {
                if (!type_name.empty()) {
                    *error = "a resource of the named type " + type_name;
                    return false;
                }
                (*out)[Key{type, name, name.empty() ? id : uint16_t{0}}] = std::vector<uint8_t>(
                    d_.begin() + static_cast<long>(data), d_.begin() + static_cast<long>(data + size));
            }
            p = (data + size + 3) & ~size_t{3};
        }
        return true;
    }

private:
    bool U16(size_t p, uint16_t *v) const {
        if (p + 2 > d_.size()) return false;
        *v = static_cast<uint16_t>(d_[p] | d_[p + 1] << 8);
        return true;
    }
    bool U32(size_t p, uint32_t *v) const {
        uint16_t lo = 0, hi = 0;
        if (!U16(p, &lo) || !U16(p + 2, &hi)) return false;
        *v = lo | static_cast<uint32_t>(hi) << 16;
        return true;
    }
    // A number, or a string of UTF-16 code units (ASCII in a script's names).
    bool Id(size_t *p, uint16_t *number, std::string *name) const {
        uint16_t first = 0;
        if (!U16(*p, &first)) return false;
        if (first == 0xffff) {
            *p += 4;
            return U16(*p - 2, number);
        }
        for (uint16_t c = first;; *p += 2) {
            if (!U16(*p, &c)) return false;
            if (c == 0) break;
            *name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        *p += 2;
        return true;
    }

    std::vector<uint8_t> d_;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compare_resources FILE.res\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "compare_resources: cannot read %s\n", argv[1]);
        return 2;
    }
    std::map<Key, std::vector<uint8_t>> theirs;
    std::string error;
    if (bytes.empty() || !ResReader(std::move(bytes)).Read(&theirs, &error)) {
        std::fprintf(stderr, "compare_resources: %s: %s\n", argv[1], error.empty() ? "empty" : error.c_str());
        return 2;
    }
    std::map<Key, std::vector<uint8_t>> ours;
    const winshim::resources::Table &table = winshim_program_resources;
    for (size_t i = 0; i < table.count; ++i) {
        const winshim::resources::Entry &e = table.entries[i];
        ours[Key{e.type, e.name ? e.name : "", e.name ? uint16_t{0} : e.id}] = std::vector<uint8_t>(e.data,
                                                                                                    e.data + e.size);
    }
    int differences = 0;
    for (const auto &[key, data] : ours) {
        auto it = theirs.find(key);
        if (it == theirs.end()) {
            std::printf("%s: only in ours\n", Describe(key).c_str());
            ++differences;
            continue;
        }
        if (it->second == data) continue;
        size_t at = 0;
        while (at < data.size() && at < it->second.size() && data[at] == it->second[at]) ++at;
        std::printf("%s: %zu bytes in ours, %zu in theirs, first different at byte %zu\n", Describe(key).c_str(),
                    data.size(), it->second.size(), at);
        ++differences;
    }
    for (const auto &[key, data] : theirs) {
        if (!ours.count(key)) {
            std::printf("%s: only in theirs\n", Describe(key).c_str());
            ++differences;
        }
    }
    if (differences == 0) std::printf("%zu resources, the same in both\n", ours.size());
    return differences == 0 ? 0 : 1;
}
