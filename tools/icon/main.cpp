// korvane-icon: the program's icon for the desktop's icon theme, drawn
// from the artwork's shapes (tools/artgen/) at each size asked for, and
// written as RGBA PNG files:
//
//   korvane-icon OUTDIR SIZE...   writes OUTDIR/SIZExSIZE/apps/korvane.png
//
// At 32 pixels it is the window's own icon, res/korvane.ico, pixel for
// pixel; larger (up to 512) the same shapes are drawn at that size, with
// smooth edges, not the 32-pixel picture enlarged.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry.h"
#include "icon.h"

namespace {

constexpr int kLargest = 512;

// Writes `rgba` (size × size, 4 bytes a pixel) as an 8-bit RGBA PNG with no
// chunks but IHDR, IDAT and IEND, so the same icon always gives the same bytes.
bool WriteRgbaPng(const std::string &path, const std::vector<png_byte> &rgba, int size) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, &rgba[static_cast<size_t>(y) * size * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The 32-pixel picture as RGBA: its colours where it shows, transparent
// black elsewhere.
std::vector<png_byte> IconRgba() {
    const artgen::Icon icon = artgen::ProgramIcon();
    const int n = artgen::kIconSize;
    std::vector<png_byte> rgba(static_cast<size_t>(n) * n * 4, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (!icon.opaque[static_cast<size_t>(y * n + x)]) continue;
            const artgen::Rgb c = icon.image.colour(x, y);
            png_byte *out = &rgba[(static_cast<size_t>(y) * n + x) * 4];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = 255;
        }
    }
    return rgba;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvane-icon OUTDIR SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        char *end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || size < artgen::kIconSize || size > kLargest) {
            std::fprintf(stderr, "korvane-icon: %s is not a size from %d to %d\n", argv[i], artgen::kIconSize,
                         kLargest);
            return 2;
        }
        const int n = static_cast<int>(size);
        std::string dir = std::string(argv[1]) + "/" + std::to_string(n) + "x" + std::to_string(n) + "/apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::vector<png_byte> rgba = n == artgen::kIconSize ? IconRgba() : artgen::SmoothIconRgba(n);
        if (ec || !WriteRgbaPng(dir + "/korvane.png", rgba, n)) {
            std::fprintf(stderr, "korvane-icon: cannot write %s/korvane.png\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
