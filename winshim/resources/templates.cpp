/*
 * Turns the bytes of menu and dialog templates into trees. ParseMenu and ParseDialog each run one
 * Reader over the resource, and their helpers share its position, so fields must be read in
 * exactly the order they are stored. A failed read ends the parse with false. The result is built
 * in a local object and moved to the caller's only at the end, so a failure leaves that one
 * unchanged.
 */
#include "resources/templates.h"

namespace winshim::resources {

namespace {

constexpr uint16_t kMfPopup = 0x0010;
constexpr uint16_t kMfEnd = 0x0080;
constexpr uint32_t kDsSetFont = 0x40;
// The menu bar is depth 0, so popups may nest down to depth 32. The limit keeps deeply nested data
// from using up the stack.
constexpr int kMaxMenuDepth = 32;

// A bounds-checked little-endian reader over one resource.
class Reader {
public:
    Reader(const unsigned char *data, size_t size) : data_(data), size_(size) {}

    size_t pos() const { return pos_; }
    bool U8(uint8_t *v) {
        if (size_ - pos_ < 1) return false;
        *v = data_[pos_++];
        return true;
    }
    bool U16(uint16_t *v) {
        // The low byte comes first: bytes 34 12 read as 0x1234.
        if (size_ - pos_ < 2) return false;
        *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool S16(int16_t *v) {
        uint16_t u;
        if (!U16(&u)) return false;
        *v = static_cast<int16_t>(u);
        return true;
    }
    bool U32(uint32_t *v) {
        uint16_t lo, hi;
        // If only the low half is there, the position has already moved two bytes, so a reader is
        // not to be used again after a failure.
        if (!U16(&lo) || !U16(&hi)) return false;
        *v = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    // A zero-terminated UTF-16LE string, as Latin-1.
    bool Text(std::string *out) {
        out->clear();
        for (;;) {
            uint16_t c;
            if (!U16(&c)) return false;
            if (c == 0) return true;
            // 0x00E9 is kept as the byte E9, while 0x20AC becomes '?'.
            out->push_back(c <= 0xff ? static_cast<char>(c) : '?');
        }
    }
    // The same, when the first character is already read.
    bool TextFrom(uint16_t first, std::string *out) {
        out->clear();
        if (first == 0) return true;
        out->push_back(first <= 0xff ? static_cast<char>(first) : '?');
        std::string rest;
        if (!Text(&rest)) return false;
        *out += rest;
        return true;
    }
    bool NameOrOrd(NameOrOrdinal *out) {
        *out = NameOrOrdinal{};
        uint16_t first;
        if (!U16(&first)) return false;
        // The first word decides the form: FFFF 0080 is ordinal 0x80, 0 is an empty name, and
        // anything else is already the name's first character, which TextFrom must keep.
        if (first == 0xffff) {
            out->is_ordinal = true;
            return U16(&out->ordinal);
        }
        return TextFrom(first, &out->name);
    }
    bool Skip(size_t n) {
        // Compares with the room left, because pos_ + n could overflow for a large n.
        if (size_ - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    bool Bytes(size_t n, std::vector<unsigned char> *out) {
        if (size_ - pos_ < n) return false;
        out->assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return true;
    }
    // Templates align each item to 32 bits from their start.
    bool Align4() { return Skip((4 - pos_ % 4) % 4); }

private:
    const unsigned char *data_;
    size_t size_;
    // Never passes size_, since each advance checks the room first; otherwise the unsigned size_ -
    // pos_ would wrap.
    size_t pos_ = 0;
};

bool MenuItems(Reader &r, int depth, std::vector<MenuItem> *out) {
    if (depth > kMaxMenuDepth) return false;
    for (;;) {
        MenuItem item;
        if (!r.U16(&item.flags)) return false;
        // A popup stores no id; reading one would swallow the first character of its text.
        if (!(item.flags & kMfPopup) && !r.U16(&item.id)) return false;
        if (!r.Text(&item.text)) return false;
        if ((item.flags & kMfPopup) && !MenuItems(r, depth + 1, &item.children)) return false;
        // This item's own end mark closes the list it stands in. A popup's children come before
        // that and end at their own mark.
        bool last = (item.flags & kMfEnd) != 0;
        out->push_back(std::move(item));
        if (last) return true;
    }
}

bool Item(Reader &r, bool extended, DialogItem *item) {
    // Padding goes before each item: from position 18 this skips 2 bytes, from 20 none.
    if (!r.Align4()) return false;
    if (extended) {
        // The two forms order these fields differently: the extended one puts exstyle before
        // style, the classic one after it.
        if (!r.U32(&item->help_id) || !r.U32(&item->exstyle) || !r.U32(&item->style)) return false;
    } else {
        if (!r.U32(&item->style) || !r.U32(&item->exstyle)) return false;
    }
    if (!r.S16(&item->x) || !r.S16(&item->y) || !r.S16(&item->cx) || !r.S16(&item->cy)) return false;
    if (extended) {
        uint32_t id;
        if (!r.U32(&id)) return false;
        // The extended form stores 32 bits; the low 16 are kept, so 0xFFFFFFFF becomes 0xFFFF.
        item->id = static_cast<uint16_t>(id);
    } else if (!r.U16(&item->id)) {
        return false;
    }
    if (!r.NameOrOrd(&item->window_class) || !r.NameOrOrd(&item->title)) return false;
    uint16_t extra;
    if (!r.U16(&extra)) return false;
    if (extended) return r.Bytes(extra, &item->creation_data);  // `extra` bytes follow
    // In the classic form the count includes its own word.
    if (extra == 0) return true;
    // A count of 6 leaves 4 bytes of data and 2 leaves none; 1 is refused because 1 - 2u would
    // wrap to a huge length.
    if (extra < 2) return false;
    return r.Bytes(extra - 2u, &item->creation_data);
}

}  // namespace

bool ParseMenu(const unsigned char *data, size_t size, Menu *out) {
    if (!data || !out) return false;
    Reader r(data, size);
    uint16_t version, offset;
    if (!r.U16(&version) || !r.U16(&offset) || version != 0) return false;
    if (!r.Skip(offset)) return false;
    Menu menu;
    // MenuItems needs at least one item, so a resource that ends after its header is taken here as
    // an empty menu.
    if (r.pos() < size && !MenuItems(r, 0, &menu.items)) return false;
    *out = std::move(menu);
    return true;
}

bool ParseDialog(const unsigned char *data, size_t size, DialogTemplate *out) {
    if (!data || !out) return false;
    Reader r(data, size);
    DialogTemplate d;
    uint16_t w0, w1;
    if (!r.U16(&w0) || !r.U16(&w1)) return false;
    d.extended = w0 == 1 && w1 == 0xffff;
    if (d.extended) {
        if (!r.U32(&d.help_id) || !r.U32(&d.exstyle) || !r.U32(&d.style)) return false;
    } else {
        // In the classic form the two words already read are the halves of the style: 0x0040 and
        // 0x80C8 make 0x80C80040.
        d.style = static_cast<uint32_t>(w0) | (static_cast<uint32_t>(w1) << 16);
        if (!r.U32(&d.exstyle)) return false;
    }
    uint16_t count;
    if (!r.U16(&count)) return false;
    if (!r.S16(&d.x) || !r.S16(&d.y) || !r.S16(&d.cx) || !r.S16(&d.cy)) return false;
    if (!r.NameOrOrd(&d.menu) || !r.NameOrOrd(&d.window_class) || !r.Text(&d.title)) return false;
    // The font fields are stored only when this bit is set; reading them otherwise would eat into
    // the items.
    if (d.style & kDsSetFont) {
        d.has_font = true;
        if (!r.U16(&d.point_size)) return false;
        if (d.extended) {
            uint8_t italic;
            if (!r.U16(&d.weight) || !r.U8(&italic) || !r.U8(&d.charset)) return false;
            d.italic = italic != 0;
        }
        if (!r.Text(&d.face_name)) return false;
    }
    // A count larger than the data can hold ends in a failed read inside Item.
    for (uint16_t i = 0; i < count; ++i) {
        DialogItem item;
        if (!Item(r, d.extended, &item)) return false;
        d.items.push_back(std::move(item));
    }
    *out = std::move(d);
    return true;
}

}  // namespace winshim::resources
