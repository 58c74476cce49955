// The frequency analyser (the spectrum mode): 256 blue bars rising from
// y = 192, one per frequency bin of the rectified block.  Instead of
// clearing the window it whitens the previous bars from the trace buffer,
// starting at y = 190, so the two pixels at the foot of a bar are never
// erased while the bars stand.
#include <windows.h>

#include "analysis/transform.h"
#include "capture/capture.h"
#include "display/display.h"

#define BAR_BASE 192
#define ERASE_BASE 190
#define BINS_SHOWN 256

// Full-wave rectifies the first 512 bytes in place: |byte XOR 0x80|, at most 127.
static void RectifyBlock() {
    for (int i = 0; i < BLOCK_BYTES; i++) {
        int v = (signed char)(SampleData[i] ^ 0x80);
        if (v < 0) v = -v;
        if (v > 127) v = 127;
        SampleData[i] = (BYTE)v;
    }
}

void DrawSpectrum(HDC hdc) {
    HGDIOBJ previous = SelectObject(hdc, WhitePen);
    for (int i = 0; i < BINS_SHOWN; i++) {
        MoveToEx(hdc, 2 * i, ERASE_BASE, NULL);
        LineTo(hdc, 2 * i, TraceBuffer[i]);
    }

    RectifyBlock();
    SpectrumTransform(SampleData);

    // A bin's byte is 0 or negative; the more negative, the taller the bar.
    // The top is kept signed, so a top above the window is clipped there.
    SelectObject(hdc, BluePen);
    for (int i = 0; i < BINS_SHOWN; i++) {
        TraceBuffer[i] = (SHORT)(2 * (signed char)SampleData[i] + ERASE_BASE);
        MoveToEx(hdc, 2 * i, BAR_BASE, NULL);
        LineTo(hdc, 2 * i, TraceBuffer[i]);
    }
    SelectObject(hdc, previous);
}
