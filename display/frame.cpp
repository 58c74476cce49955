// The frame tick and the records every display mode shares.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "app/shell.h"
#include "capture/capture.h"
#include "display/display.h"

BYTE DisplayMode = MODE_OSCILLOSCOPE;
WORD FrameBusy = 0;
SHORT *TraceBuffer = NULL;
HLOCAL TraceMemory = NULL;

const Renderer Renderers[] = {DrawOscilloscope, DrawSpectrum, DrawFolding, DrawSting, DrawBar};
static_assert(sizeof Renderers / sizeof Renderers[0] == MODE_COUNT, "one renderer for each mode, in MODE_ order");

// The header's flags sit on the boundary an atomic read needs.
static_assert(WAVE_HEADER_ALIGNMENT % std::atomic_ref<DWORD>::required_alignment == 0 &&
                  offsetof(WAVEHDR, dwFlags) % std::atomic_ref<DWORD>::required_alignment == 0,
              "the block header's flags must be aligned for an atomic read");

// The device sets WHDR_DONE from its own thread once the whole block is
// written; reading the flag with acquire order makes the block's bytes
// visible here before we touch them.
static bool BlockIsDone() {
    std::atomic_ref<DWORD> flags(WaveHeader.dwFlags);
    return (flags.load(std::memory_order_acquire) & WHDR_DONE) != 0;
}

void DrawFrame() {
    if (!BlockIsDone()) return;

    HDC hdc = GetDC(MainWindow);
    if (DisplayMode < MODE_COUNT) Renderers[DisplayMode](hdc);  // any other mode draws nothing
    ReleaseDC(MainWindow, hdc);

    QueueWaveBlock();
}

int PeakLevel(int parity) {
    int peak = 0;
    for (DWORD i = (DWORD)(parity & 1); i < SampleSize; i += 2) {
        int v = (signed char)(SampleData[i] ^ 0x80);
        int m = v < 0 ? -v : v;
        if (m > peak) peak = m;
    }
    return peak;
}

// One entry per block byte, in movable local memory locked for the whole
// run; the allocation is zeroed here, and nothing clears it again.
int CreateTraceBuffer() {
    TraceMemory = LocalAlloc(LMEM_MOVEABLE, 2 * SampleSize);
    TraceBuffer = TraceMemory != NULL ? (SHORT *)LocalLock(TraceMemory) : NULL;
    if (TraceBuffer == NULL) {
        MessageBoxA(NULL, "Not enough memory.", "Wave device error", MB_OK);
        return 1;
    }
    memset(TraceBuffer, 0, 2 * SampleSize);
    return 0;
}

void FreeTraceBuffer() {
    if (TraceMemory == NULL) return;
    LocalUnlock(TraceMemory);
    LocalFree(TraceMemory);
    TraceMemory = NULL;
    TraceBuffer = NULL;
}
