// The platform's binary resource formats, as the compiler writes them:
// bitmaps and icons taken from their files, menu and dialog templates
// built from what the script says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

using Bytes = std::vector<unsigned char>;

// Little-endian output with the alignment the templates need.
class Writer {
public:
    void U8(unsigned v) { out_.push_back(static_cast<unsigned char>(v)); }
    void U16(unsigned v) {
        U8(v & 0xff);
        U8((v >> 8) & 0xff);
    }
    void U32(uint32_t v) {
        U16(v & 0xffff);
        U16(v >> 16);
    }
    void Text(const std::u16string &s) {  // UTF-16LE, zero-terminated
        for (char16_t c : s) U16(c);
        U16(0);
    }
    void Append(const Bytes &b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void Align4() {
        while (out_.size() % 4) U8(0);
    }
    Bytes Take() { return std::move(out_); }

private:
    Bytes out_;
};

// A .bmp file as an RT_BITMAP: the file without its BITMAPFILEHEADER.
// False, with `error` set, when the file is not a usable BMP.
bool BitmapFromFile(const Bytes &file, Bytes *out, std::string *error);

struct IconImage {
    uint8_t width, height, colors, reserved;
    uint16_t planes, bit_count;
    Bytes data;  // the image: a DIB (header, palette, XOR and AND masks) or a PNG
};

// The images of a .ico file.
bool IconFromFile(const Bytes &file, std::vector<IconImage> *out, std::string *error);

// The RT_GROUP_ICON naming the images as RT_ICON first_id, first_id + 1, ...
Bytes IconGroup(const std::vector<IconImage> &images, uint16_t first_id);

// A menu as a MENUITEMTEMPLATEHEADER and normal menu items.
struct MenuNode {
    std::u16string text;
    uint16_t flags = 0;  // MF_GRAYED, MF_CHECKED, ... (MF_POPUP and MF_END are added)
    uint16_t id = 0;
    bool popup = false;
    std::vector<MenuNode> children;
};
Bytes MenuTemplate(const std::vector<MenuNode> &items);

// A string or a 16-bit ordinal (sz_Or_Ord), or neither.
struct NameOrId {
    enum Kind { kNone, kName, kId } kind = kNone;
    std::u16string name;
    uint16_t id = 0;
};

struct DialogControl {
    uint32_t style = 0, exstyle = 0, help_id = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    NameOrId window_class;
    NameOrId title;
};

struct Dialog {
    bool extended = false;  // DIALOGEX
    uint32_t style = 0, exstyle = 0, help_id = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu, window_class;
    std::u16string caption;
    // Written when style has DS_SETFONT.
    uint16_t point_size = 0, weight = 0;
    uint8_t italic = 0, charset = 0;
    std::u16string face;
    std::vector<DialogControl> controls;
};
// DLGTEMPLATE and DLGITEMTEMPLATEs, or their extended forms.
Bytes DialogTemplate(const Dialog &d);

}  // namespace rc
