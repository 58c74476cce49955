/*
 * Turns a picture of palette slots into the bytes of a BMP or icon file. Colours are matched to
 * slots when a pixel is set, so the encoders only copy slot numbers and never search the palette.
 * Both encoders append headers, palette and pixel rows to one growing vector, which makes the
 * order of their calls the layout of the file. Sizes and offsets are worked out beforehand because
 * the headers holding them come first.
 */
#include "indexed_image.h"

#include <stdexcept>

namespace artgen {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteBytes = 16 * 4;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi

// Appends integers low byte first whatever the host's byte order. It keeps only a reference, so
// the vector must outlive it, and other code may append to that vector between calls.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t> &out) : out_(out) {}
    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }
    void u32(uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }

private:
    std::vector<uint8_t> &out_;
};

// Rounds a row's bits up to whole 32-bit words: 34 pixels are 136 bits, so 5 words or 20 bytes.
uint32_t ColourRowStride(int width) { return ((static_cast<uint32_t>(width) * 4 + 31) / 32) * 4; }
uint32_t MaskRowStride(int width) { return ((static_cast<uint32_t>(width) + 31) / 32) * 4; }

// The height is passed separately from the picture because an icon stores twice its real height
// here.
void WriteInfoHeader(ByteWriter &w, int width, int height_field, uint32_t image_bytes) {
    w.u32(kInfoHeaderSize);
    w.i32(width);
    w.i32(height_field);
    w.u16(1);   // planes
    w.u16(4);   // bits per pixel
    w.u32(0);   // BI_RGB
    w.u32(image_bytes);
    w.i32(kPixelsPerMetre);
    w.i32(kPixelsPerMetre);
    w.u32(16);  // colours used
    w.u32(0);   // all of them important
}

// Each entry is stored blue first, with a zero fourth byte.
void WritePalette(ByteWriter &w, const Palette &palette) {
    for (const Rgb &c : palette) {
        w.u8(c.b);
        w.u8(c.g);
        w.u8(c.r);
        w.u8(0);
    }
}

// The 4-bit rows, bottom row first.  `index_of` gives the slot to store.
template <typename IndexOf>
void WriteColourRows(std::vector<uint8_t> &out, const IndexedImage &image, IndexOf index_of) {
    const uint32_t stride = ColourRowStride(image.width());
    for (int y = image.height() - 1; y >= 0; --y) {
        const size_t start = out.size();
        // The zero fill supplies the row's padding and lets the two pixels of a byte be ORed in;
        // the left one takes the high half.
        out.resize(start + stride, 0);
        for (int x = 0; x < image.width(); ++x) {
            const uint8_t v = index_of(x, y);
            out[start + static_cast<size_t>(x / 2)] |= (x % 2 == 0) ? static_cast<uint8_t>(v << 4) : v;
        }
    }
}

}  // namespace

// Throws std::invalid_argument if `fill` is not in the palette.
IndexedImage::IndexedImage(int width, int height, const Palette &palette, Rgb fill)
    : width_(width), height_(height), palette_(palette),
      pixels_(static_cast<size_t>(width * height), PaletteIndex(palette, fill)) {}

void IndexedImage::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the picture");
    pixels_[static_cast<size_t>(y * width_ + x)] = PaletteIndex(palette_, c);
}

uint8_t PaletteIndex(const Palette &palette, Rgb c) {
    // The lowest matching slot wins, so black in a palette with repeated blacks gives the first of
    // them.
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == c) return static_cast<uint8_t>(i);
    throw std::invalid_argument("colour not in the palette");
}

std::vector<uint8_t> EncodeBmp(const IndexedImage &image) {
    const uint32_t bits_size = ColourRowStride(image.width()) * static_cast<uint32_t>(image.height());
    // 14 + 40 + 64 = 118, where the pixel rows begin.
    const uint32_t bits_offset = kFileHeaderSize + kInfoHeaderSize + kPaletteBytes;
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8('B');
    w.u8('M');
    w.u32(bits_offset + bits_size);
    w.u16(0);
    w.u16(0);
    w.u32(bits_offset);
    WriteInfoHeader(w, image.width(), image.height(), bits_size);
    WritePalette(w, image.palette());
    WriteColourRows(out, image, [&](int x, int y) { return image.index(x, y); });
    return out;
}

std::vector<uint8_t> EncodeIco(const IndexedImage &image, const std::vector<bool> &opaque) {
    const int w_px = image.width();
    const int h_px = image.height();
    // The directory entry has one byte for each dimension, and `shows` indexes `opaque` unchecked,
    // so both are tested first.
    if (w_px > 255 || h_px > 255 || opaque.size() != static_cast<size_t>(w_px * h_px))
        throw std::invalid_argument("icon size");
    const auto shows = [&](int x, int y) { return static_cast<bool>(opaque[static_cast<size_t>(y * w_px + x)]); };

    const uint32_t colour_bytes = ColourRowStride(w_px) * static_cast<uint32_t>(h_px);
    const uint32_t mask_bytes = MaskRowStride(w_px) * static_cast<uint32_t>(h_px);
    // A 32 x 32 icon takes 40 + 64 + 512 + 128 = 744 bytes.
    const uint32_t image_size = kInfoHeaderSize + kPaletteBytes + colour_bytes + mask_bytes;
    constexpr uint32_t kDirectorySize = 6;
    constexpr uint32_t kEntrySize = 16;

    std::vector<uint8_t> out;
    ByteWriter w(out);
    // ICONDIR
    w.u16(0);
    w.u16(1);  // icon
    w.u16(1);  // one image
    // ICONDIRENTRY
    w.u8(static_cast<uint32_t>(w_px));
    w.u8(static_cast<uint32_t>(h_px));
    w.u8(16);  // colours
    w.u8(0);
    w.u16(1);  // planes
    w.u16(4);  // bits per pixel
    w.u32(image_size);
    w.u32(kDirectorySize + kEntrySize);
    // The image: the header counts the colour bits and the mask together.
    WriteInfoHeader(w, w_px, 2 * h_px, colour_bytes + mask_bytes);
    WritePalette(w, image.palette());
    // Hidden pixels are XORed onto the background, so slot 0 must be black to leave it unchanged.
    WriteColourRows(out, image, [&](int x, int y) { return shows(x, y) ? image.index(x, y) : uint8_t{0}; });
    const uint32_t mask_stride = MaskRowStride(w_px);
    for (int y = h_px - 1; y >= 0; --y) {
        const size_t start = out.size();
        out.resize(start + mask_stride, 0);
        // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < w_px; ++x)
            if (!shows(x, y)) out[start + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return out;
}

}  // namespace artgen
