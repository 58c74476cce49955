/*
 * Turns picture files and parsed menu or dialog descriptions into the byte layouts of Windows
 * resources. The two readers check the offsets and sizes in a file's headers before copying, and
 * report failure by returning false with a phrase that has no subject. The builders check nothing:
 * they push fields in order through a local Writer and return its buffer. Icons take two steps,
 * IconFromFile to split the file and IconGroup to write a directory that names the pieces by id.
 */
#include "formats.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace rc {

namespace {

constexpr size_t kFileHeaderSize = 14;  // BITMAPFILEHEADER
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER
constexpr unsigned kPopup = 0x10;
constexpr unsigned kEnd = 0x80;
constexpr uint32_t kSetFont = 0x40;  // DS_SETFONT

// No bounds check here or in Get32: callers must know that the bytes exist at the offset.
uint16_t Get16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

// The first word tells the three forms apart: 0 for nothing, 0xffff before an ordinal, otherwise
// text. An empty name comes out the same as kNone, a single zero word.
void SzOrOrd(Writer &w, const NameOrId &v) {
    switch (v.kind) {
    case NameOrId::kNone: w.U16(0); break;
    case NameOrId::kId: w.U16(0xffff); w.U16(v.id); break;
    case NameOrId::kName: w.Text(v.name); break;
    }
}

// The format has no item count, so the last item of each level carries kEnd, and a popup's
// children follow it directly. A popup in last place with no other flags gets 0x10 | 0x80 = 0x90.
void MenuItems(Writer &w, const std::vector<MenuNode> &items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuNode &m = items[i];
        unsigned flags = m.flags | (m.popup ? kPopup : 0) | (i + 1 == items.size() ? kEnd : 0);
        w.U16(flags);
        if (!m.popup) w.U16(m.id);
        w.Text(m.text);
        if (m.popup) MenuItems(w, m.children);
    }
}

}  // namespace

bool BitmapFromFile(const Bytes &file, Bytes *out, std::string *error) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        *error = "is not a BMP file";
        return false;
    }
    if (file.size() < kFileHeaderSize + kCoreHeaderSize) {
        *error = "is too short for a BMP file";
        return false;
    }
    uint32_t file_size = Get32(file, 2);
    uint32_t bits_at = Get32(file, 10);
    uint32_t header = Get32(file, kFileHeaderSize);
    if (file_size != 0 && file_size > file.size()) {
        *error = "is truncated (its header says " + std::to_string(file_size) + " bytes)";
        return false;
    }
    if (header != kCoreHeaderSize && header < kInfoHeaderSize) {
        *error = "has an unknown bitmap header";
        return false;
    }
    // Past this check an info header means at least 54 bytes, enough for the reads below, which
    // end at offset 33.
    if (kFileHeaderSize + header > file.size() || bits_at < kFileHeaderSize + header || bits_at > file.size()) {
        *error = "has a bad bitmap header or bits offset";
        return false;
    }
    int64_t width, height;
    unsigned planes, bits;
    uint32_t compression = 0;
    if (header == kCoreHeaderSize) {
        width = Get16(file, 18);
        height = Get16(file, 20);
        planes = Get16(file, 22);
        bits = Get16(file, 24);
    } else {
        // Signed, because a negative height means rows stored from the top down. That is accepted;
        // a negative width is refused below.
        width = static_cast<int32_t>(Get32(file, 18));
        height = static_cast<int32_t>(Get32(file, 22));
        planes = Get16(file, 26);
        bits = Get16(file, 28);
        compression = Get32(file, 30);
    }
    if (width <= 0 || height == 0 || planes != 1 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        *error = "has bad dimensions, planes or bit depth";
        return false;
    }
    // Uncompressed rows are padded to 32 bits.
    if (compression == 0 || compression == 3) {
        // Five pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives 16 bytes a row. 64
        // bits hold even the largest dimensions, including the addition to bits_at.
        uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
        uint64_t need = stride * static_cast<uint64_t>(std::llabs(height));
        if (bits_at + need > file.size()) {
            *error = "is truncated (its pixels need " + std::to_string(need) + " bytes)";
            return false;
        }
    }
    out->assign(file.begin() + kFileHeaderSize, file.end());
    return true;
}

bool IconFromFile(const Bytes &file, std::vector<IconImage> *out, std::string *error) {
    if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != 1) {
        *error = "is not an ICO file";
        return false;
    }
    size_t count = Get16(file, 4);
    if (count == 0) {
        *error = "holds no images";
        return false;
    }
    size_t dir_end = 6 + 16 * count;
    if (dir_end > file.size()) {
        *error = "is truncated (its directory does not fit)";
        return false;
    }
    // Images are added as they pass, so after a failure the vector may hold the earlier ones.
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        IconImage img;
        img.width = file[e];
        img.height = file[e + 1];
        img.colors = file[e + 2];
        img.reserved = file[e + 3];
        img.planes = Get16(file, e + 4);
        img.bit_count = Get16(file, e + 6);
        uint64_t size = Get32(file, e + 8);
        uint64_t at = Get32(file, e + 12);
        std::string which = "image " + std::to_string(i + 1);
        // Image data may not overlap the directory. The 64-bit operands keep at + size from
        // wrapping.
        if (size == 0 || at < dir_end || at + size > file.size()) {
            *error = "has " + which + " outside the file";
            return false;
        }
        img.data.assign(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + size));
        static const unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
        // The size test comes first because std::equal would read four bytes even from shorter
        // data.
        bool png = size >= 4 && std::equal(std::begin(kPng), std::end(kPng), img.data.begin());
        bool dib = size >= kInfoHeaderSize && Get32(img.data, 0) == kInfoHeaderSize;
        if (!png && !dib) {
            *error = "has " + which + " that is neither a bitmap nor a PNG";
            return false;
        }
        // Some writers leave planes and depth to the image's own header.
        if (dib && img.planes == 0) img.planes = Get16(img.data, 12);
        if (dib && img.bit_count == 0) img.bit_count = Get16(img.data, 14);
        out->push_back(std::move(img));
    }
    return true;
}

// Each entry is the file's 16-byte one with its 32-bit offset replaced by a 16-bit id, 14 bytes in
// all. The images must be stored under the same numbering, and the last id must fit in 16 bits.
Bytes IconGroup(const std::vector<IconImage> &images, uint16_t first_id) {
    Writer w;
    w.U16(0);  // reserved
    w.U16(1);  // icons
    w.U16(static_cast<unsigned>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage &img = images[i];
        w.U8(img.width);
        w.U8(img.height);
        w.U8(img.colors);
        w.U8(img.reserved);
        w.U16(img.planes);
        w.U16(img.bit_count);
        w.U32(static_cast<uint32_t>(img.data.size()));
        w.U16(static_cast<unsigned>(first_id + i));
    }
    return w.Take();
}

Bytes MenuTemplate(const std::vector<MenuNode> &items) {
    Writer w;
    w.U16(0);  // version
    w.U16(0);  // offset to the items
    MenuItems(w, items);
    return w.Take();
}

Bytes DialogTemplate(const Dialog &d) {
    Writer w;
    bool font = (d.style & kSetFont) != 0;
    if (d.extended) {
        // 0xffff stands where a plain template has the high half of its style, which is how
        // readers tell the two forms apart.
        w.U16(1);  // version
        w.U16(0xffff);
        w.U32(d.help_id);
        w.U32(d.exstyle);
        w.U32(d.style);
    } else {
        w.U32(d.style);
        w.U32(d.exstyle);
    }
    w.U16(static_cast<unsigned>(d.controls.size()));
    w.U16(static_cast<uint16_t>(d.x));
    w.U16(static_cast<uint16_t>(d.y));
    w.U16(static_cast<uint16_t>(d.cx));
    w.U16(static_cast<uint16_t>(d.cy));
    SzOrOrd(w, d.menu);
    SzOrOrd(w, d.window_class);
    w.Text(d.caption);
    // The style goes out unchanged, so these fields must be present exactly when its kSetFont bit
    // is set, or a reader would lose its place.
    if (font) {
        w.U16(d.point_size);
        if (d.extended) {
            w.U16(d.weight);
            w.U8(d.italic);
            w.U8(d.charset);
        }
        w.Text(d.face);
    }
    for (const DialogControl &c : d.controls) {
        // Controls start on multiples of four counted from the template's first byte: after 30
        // bytes, two zeros are added.
        w.Align4();
        if (d.extended) {
            w.U32(c.help_id);
            w.U32(c.exstyle);
            w.U32(c.style);
        } else {
            w.U32(c.style);
            w.U32(c.exstyle);
        }
        w.U16(static_cast<uint16_t>(c.x));
        w.U16(static_cast<uint16_t>(c.y));
        w.U16(static_cast<uint16_t>(c.cx));
        w.U16(static_cast<uint16_t>(c.cy));
        if (d.extended) {
            w.U32(c.id);
        } else {
            // The plain form has room for 16 bits, so an id of 0xffffffff is stored as 0xffff.
            w.U16(c.id & 0xffff);
        }
        SzOrOrd(w, c.window_class);
        SzOrOrd(w, c.title);
        w.U16(0);  // no creation data
    }
    return w.Take();
}

}  // namespace rc
