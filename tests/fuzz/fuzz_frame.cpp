// Any block, any trace and any display mode: a frame draws within bounds,
// never crashes, and leaves no GDI object behind.
//   byte 0: DisplayMode, byte 1: bit 0 the stereo flag,
//   then the block's bytes, then trace entries (16-bit little-endian).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "display/display.h"
#include "gdi/gdi.h"
#include "tests/support/display_setup.h"
#include "tests/support/fake_capture.h"

static bool SetUpOnce() {
    OpenDisplayResources();
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = SetUpOnce();
    (void)ready;
    if (size < 2) return 0;
    DisplayMode = data[0];
    fake_capture::Open(data[1] & 1);
    data += 2;
    size -= 2;

    size_t block = size < SampleSize ? size : SampleSize;
    memcpy(SampleData, data, block);
    data += block;
    size -= block;
    for (DWORD i = 0; i < SampleSize && size >= 2; ++i, data += 2, size -= 2) {
        TraceBuffer[i] = (SHORT)(data[0] | (data[1] << 8));
    }

    size_t before = winshim::gdi::LiveObjects();
    fake_capture::MarkDone();
    DrawFrame();
    if (winshim::gdi::LiveObjects() != before) {
        std::fprintf(stderr, "frame in mode %d left %zu GDI objects\n", DisplayMode,
                     winshim::gdi::LiveObjects() - before);
        std::abort();
    }
    fake_capture::Close();
    return 0;
}
