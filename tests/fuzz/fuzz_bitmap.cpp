// Any bytes as a bitmap resource: byte 0 even reads the rest as a DIB
// (DecodeDib, what LoadBitmapA decodes), odd as one icon image
// (DecodeIconImage, what LoadIconA decodes).  A refusal is fine; what is
// accepted has the size its header says, every pixel written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gdi/gdi.h"
#include "user/icon.h"

namespace {

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "fuzz_bitmap: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool icon = data[0] & 1;
    ++data;
    --size;
    if (!icon) {
        int width = -1, height = -1;
        std::vector<uint32_t> pixels;
        if (!winshim::gdi::DecodeDib(data, size, &width, &height, &pixels)) return 0;
        if (width < 1 || height < 1 || width > 16384 || height > 16384) Die("a DIB accepted with a size out of range");
        if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) Die("pixels do not fill the DIB");
        for (uint32_t p : pixels) {
            if (p > 0xffffffu) Die("a DIB pixel with bits above its colour");
        }
        return 0;
    }
    std::vector<uint32_t> argb;
    if (!winshim::user::DecodeIconImage(data, size, &argb)) return 0;
    if (argb.size() != static_cast<size_t>(winshim::user::kIconSize) * winshim::user::kIconSize) {
        Die("an icon decoded to the wrong size");
    }
    return 0;
}
