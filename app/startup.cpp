// Start-up and release: everything long-lived is made here, in this order,
// and released together at the end.
#include <windows.h>

#include "analysis/transform.h"
#include "app/app.h"
#include "capture/capture.h"
#include "display/display.h"

static BOOL Released = FALSE;

int InitApplication() {
    WaveIn = NULL;
    DisplayMode = MODE_OSCILLOSCOPE;
    BluePen = RedPen = WhitePen = NULL;
    FrameBusy = 0;
    Released = FALSE;

    if (SetTimer(MainWindow, TICK_TIMER_ID, 1, NULL) == 0) {
        MessageBoxA(NULL, "Too many timers in use", "Timer error", MB_SYSTEMMODAL | MB_ICONHAND);
        return 1;
    }
    if (InitSpectrumTables() != 0) return 1;
    if (InitWaveInput() != 0) return 1;
    // The trace buffer is sized by the block; without it the block goes back.
    if (CreateTraceBuffer() != 0) {
        FreeSampleBlock();
        return 1;
    }
    if (OpenWaveInput() != 0) return 1;

    // A failed first hand-over has shown its message; the program runs on
    // without frames.
    QueueWaveBlock();

    CreatePens();
    LoadFoldBitmaps();
    return 0;
}

// Runs once, whichever way the program ends (Exit, or the window closed);
// a second call releases nothing again.
void ReleaseApplication() {
    if (Released) return;
    Released = TRUE;
    CloseWaveInput();
    KillTimer(MainWindow, TICK_TIMER_ID);
    DeletePens();
    FreeTraceBuffer();
    FreeSpectrumTables();
    DeleteFoldBitmaps();
}
