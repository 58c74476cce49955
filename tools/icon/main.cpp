// korvane-icon: the program's icon for the desktop's icon theme.  The
// 32 × 32 image of the linked "ICON_KORVANE" resource, decoded as the
// window system decodes it, is enlarged by whole numbers without
// smoothing (every source pixel becomes a k × k square) and written as
// RGBA PNG files:
//
//   korvane-icon OUTDIR SIZE...   writes OUTDIR/SIZExSIZE/apps/korvane.png
//
// Every SIZE must be a multiple of 32 from 32 to 512.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "user/icon.h"

using namespace winshim;

namespace {

constexpr int kLargest = 16 * user::kIconSize;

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

// Pixel (x, y) of the size × size picture is source pixel (x / k, y / k).
std::vector<png_byte> Enlarge(const std::vector<uint32_t> &argb, int size) {
    const int k = size / user::kIconSize;
    std::vector<png_byte> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t p = argb[static_cast<size_t>(y / k * user::kIconSize + x / k)];
            png_byte *out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            out[0] = static_cast<png_byte>(p >> 16);
            out[1] = static_cast<png_byte>(p >> 8);
            out[2] = static_cast<png_byte>(p);
            out[3] = static_cast<png_byte>(p >> 24);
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
    resources::Install(&winshim_program_resources);
    const user::Icon *icon = user::IconFromHandle(user::LoadIconInternal("ICON_KORVANE"));
    if (!icon) {
        std::fprintf(stderr, "korvane-icon: ICON_KORVANE is missing or cannot be decoded\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        int size = std::atoi(argv[i]);
        if (size < user::kIconSize || size > kLargest || size % user::kIconSize != 0) {
            std::fprintf(stderr, "korvane-icon: %s is not a multiple of %d from %d to %d\n", argv[i], user::kIconSize,
                         user::kIconSize, kLargest);
            return 2;
        }
        std::string dir = std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec || !WriteRgbaPng(dir + "/korvane.png", Enlarge(icon->argb, size), size)) {
            std::fprintf(stderr, "korvane-icon: cannot write %s/korvane.png\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
