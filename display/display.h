// The display engine: the frame tick, the records every mode shares, the
// pens and the five renderers.
#pragma once

#include <windows.h>

// DisplayMode values, one per renderer.  A new mode takes the next number
// (MODE_COUNT one more), its renderer at that place in Renderers[]
// (frame.cpp), the command IDM_OSCILLOSCOPE + its number (res/resource.h)
// and its item at that place in the Mode menu (res/korvane.rc); the
// compiler and display_test check that they agree.
#define MODE_OSCILLOSCOPE 0
#define MODE_SPECTRUM 1
#define MODE_FOLDING 2
#define MODE_STING 3
#define MODE_BAR 4
#define MODE_COUNT 5

extern BYTE DisplayMode;   // the current mode; changed only by the menu
extern WORD FrameBusy;     // 1 while a frame is being drawn

// The trace buffer: SampleSize signed 16-bit entries, the y-coordinates the
// oscilloscope and the spectrum drew in their last frame (the needle meter
// leaves its peaks in entries 0 and 1).  Made at start-up, all 0, once the
// block's size is known: 0, or 1 after telling the user; freed by the
// release.  It keeps its entries across mode switches.
extern SHORT *TraceBuffer;
extern HLOCAL TraceMemory;
int CreateTraceBuffer();
void FreeTraceBuffer();

// Draws the current mode from the block if the device has finished it, then
// hands the block back.  Does nothing while the block is still recording.
void DrawFrame();

// The largest magnitude |byte XOR 0x80| over the bytes of one parity below
// SampleSize: parity 0 is the left channel (even bytes), 1 the right (odd
// bytes).  0…128; the block is not changed.
int PeakLevel(int parity);

// The drawing surface: the three shared pens and the client-area clear.
extern HPEN BluePen;
extern HPEN RedPen;
extern HPEN WhitePen;
void CreatePens();
void DeletePens();
void ClearClientArea(HDC hdc, HPEN pen);

// The renderers, and which draws each DisplayMode: Renderers[mode] for
// the modes below MODE_COUNT.
void DrawOscilloscope(HDC hdc);
void DrawSpectrum(HDC hdc);
void DrawFolding(HDC hdc);
void DrawSting(HDC hdc);
void DrawBar(HDC hdc);
typedef void (*Renderer)(HDC hdc);
extern const Renderer Renderers[MODE_COUNT];

// The arc meter's fourteen pictures, loaded once at start-up.
#define FOLD_PICTURES 14
extern HBITMAP FoldBitmaps[FOLD_PICTURES];
extern const BYTE FoldIndexTable[140];
void LoadFoldBitmaps();
void DeleteFoldBitmaps();

// The needle meter's end points, indexed by peak 0…128.
struct NeedleOffset {
    SHORT dx;
    SHORT dy;
};
extern const NeedleOffset NeedleTable[129];
