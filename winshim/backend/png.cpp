/*
 * Writes 32-bit pixels to an RGB PNG file and reads a PNG back into such pixels, through libpng;
 * the top byte is dropped on writing and zero after reading. Writing encodes into a temporary file
 * next to the target and renames it into place only once encoding and closing have succeeded, so a
 * failure leaves a file already at the path as it was. Write errors leave libpng by a long jump,
 * read errors by a return value, and both reach the caller as false with a message in *error.
 */
#include "backend/png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace winshim::backend {

namespace {

// zlib's level 6: the usual balance, and above all always the same one.
constexpr int kCompressionLevel = 6;
// Reading refuses pictures larger than this (in pixels) rather than trying
// to allocate whatever a damaged header claims.
constexpr uint64_t kMaxReadPixels = uint64_t{1} << 26;

// Carries libpng's message over the jump: it lives in WritePng's frame, which the jump does not
// unwind.
struct WriteFailure {
    char message[256];
};

// libpng requires that this never returns. The text is copied first, cut to 255 characters if
// longer, and the jump then lands at the setjmp in Encode.
void OnPngError(png_structp png, png_const_charp message) {
    auto *failure = static_cast<WriteFailure *>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

// With no handler given, libpng would print its warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Encodes the surface into `file`.  Nothing here owns anything that needs
// destroying, so libpng's longjmp out of a failure leaves nothing behind but
// the png structures, which are freed on both ways out.  `row` holds 3 bytes
// a pixel of one row.
bool Encode(std::FILE *file, const gdi::Surface &surface, png_byte *row, WriteFailure *failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    // Has to come before the calls below, which report failure by jumping back here. png and info
    // are not changed after this point, so their values still hold when it returns a second time.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface.width), static_cast<png_uint_32>(surface.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < surface.height; ++y) {
        const uint32_t *src = surface.Row(y);
        for (int x = 0; x < surface.width; ++x) {
            // The casts keep the low byte: 0x00FF8040 becomes FF, 80, 40.
            row[3 * x + 0] = static_cast<png_byte>(src[x] >> 16);
            row[3 * x + 1] = static_cast<png_byte>(src[x] >> 8);
            row[3 * x + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string &path, const gdi::Surface &surface, std::string *error) {
    auto fail = [&](const std::string &why) {
        *error = "cannot write PNG '" + path + "': " + why;
        return false;
    };
    // Checked before a file is created, so a refused picture leaves nothing on disk.
    if (!surface.pixels || surface.width <= 0 || surface.height <= 0) {
        return fail("empty picture (" + std::to_string(surface.width) + "x" + std::to_string(surface.height) + ")");
    }
    if (surface.stride < surface.width) return fail("row stride smaller than the width");

    // Beside the target, so that the rename stays within one file system.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    // The process id keeps processes apart and the counter keeps calls within one apart. O_EXCL
    // refuses a name that exists, such as a leftover, and the next number is tried; another error
    // ends the search at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
    }
    if (fd < 0) return fail(std::strerror(EEXIST));
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        // Saved first, because close and unlink may change errno.
        int e = errno;
        close(fd);
        unlink(temp.c_str());
        return fail(std::strerror(e));
    }

    // Allocated here and not in Encode, where a jump would skip the vector's destructor.
    std::vector<png_byte> row(static_cast<size_t>(surface.width) * 3);
    WriteFailure failure{};
    bool encoded = Encode(file, surface, row.data(), &failure);
    int write_errno = std::ferror(file) ? errno : 0;
    // Closing flushes what is still buffered, so a full disk may show up only now. An error found
    // earlier is the one reported.
    if (std::fclose(file) != 0 && write_errno == 0) write_errno = errno;
    if (!encoded || write_errno != 0) {
        unlink(temp.c_str());
        // A failed write shows through libpng as its own message; the
        // system's reason says more.
        return fail(write_errno != 0 ? std::strerror(write_errno) : failure.message);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        return fail(std::strerror(e));
    }
    return true;
}

bool ReadPng(const std::string &path, std::vector<uint32_t> *pixels, int *width, int *height,
             std::string *error) {
    auto fail = [&](const std::string &why) {
        *error = "cannot read PNG '" + path + "': " + why;
        return false;
    };
    png_image image;
    // libpng's simplified reader expects a zeroed structure with its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::string why = image.message;
        png_image_free(&image);
        return fail(why);
    }
    // Only the header has been read so far. The product is taken in 64 bits: 65536x65536 would
    // wrap to 0 in 32 and pass. 8192x8192 is exactly the limit and is accepted.
    if (static_cast<uint64_t>(image.width) * image.height > kMaxReadPixels) {
        png_image_free(&image);
        return fail("picture too large (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")");
    }
    // Makes libpng convert whatever the file holds, grey or palette included, to four bytes a
    // pixel, which the 4 * i below counts on.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return fail(why);
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    pixels->resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < pixels->size(); ++i) {
        // p[3], the alpha, is ignored and not blended, so a transparent pixel keeps its stored
        // colour.
        const png_byte *p = &rgba[4 * i];
        (*pixels)[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    png_image_free(&image);
    return true;
}

}  // namespace winshim::backend
