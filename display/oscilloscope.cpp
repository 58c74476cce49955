// The oscilloscope: the block as a polyline around y = 100, blue for the
// left (or only) channel and red for the right.  Instead of clearing the
// window it redraws the previous polyline in white from the trace buffer.
//
// Byte i is drawn at x = 2i, every other byte, so a polyline's points are
// 4 pixels apart and run to x = 1020 (1022 on the right); the part beyond
// the client area is clipped.  The bytes drawn are turned into their signed
// values in place.  A y is kept as a signed 16-bit trace entry, so a sample
// below -100 reaches LineTo as a negative y and is clipped at the top.
#include <windows.h>

#include "capture/capture.h"
#include "display/display.h"

#define ZERO_LINE 100

// Turns byte i into its signed value in place and returns its y.
static SHORT ConvertSample(int i) {
    SampleData[i] ^= 0x80;
    return (SHORT)((signed char)SampleData[i] + ZERO_LINE);
}

static void EraseMono(HDC hdc) {
    MoveToEx(hdc, 0, TraceBuffer[0], NULL);
    for (int x = 0; x <= 1020; x += 4) LineTo(hdc, x, TraceBuffer[x / 2]);
}

static void DrawMono(HDC hdc) {
    SHORT y0 = (SHORT)((signed char)(SampleData[0] ^ 0x80) + ZERO_LINE);
    MoveToEx(hdc, 0, y0, NULL);
    for (int i = 0; i < BLOCK_BYTES; i += 2) {
        TraceBuffer[i] = ConvertSample(i);
        LineTo(hdc, 2 * i, TraceBuffer[i]);
    }
}

// Erases one stereo channel: its first point at x = 0, then x = first, first + 4, …
static void EraseChannel(HDC hdc, int channel, int first, int last) {
    MoveToEx(hdc, 0, TraceBuffer[channel], NULL);
    for (int x = first; x <= last; x += 4) LineTo(hdc, x, TraceBuffer[x / 2]);
}

// Draws one stereo channel: its first sample at x = 0, the rest at x = 2i.
static void DrawChannel(HDC hdc, int channel) {
    TraceBuffer[channel] = ConvertSample(channel);
    MoveToEx(hdc, 0, TraceBuffer[channel], NULL);
    for (int i = channel + 2; i < BLOCK_BYTES; i += 2) {
        TraceBuffer[i] = ConvertSample(i);
        LineTo(hdc, 2 * i, TraceBuffer[i]);
    }
}

void DrawOscilloscope(HDC hdc) {
    HGDIOBJ previous = SelectObject(hdc, WhitePen);
    if (StereoFlag == 0) {
        EraseMono(hdc);
        SelectObject(hdc, BluePen);
        DrawMono(hdc);
    } else {
        EraseChannel(hdc, 0, 4, 1020);
        EraseChannel(hdc, 1, 6, 1022);
        SelectObject(hdc, BluePen);
        DrawChannel(hdc, 0);
        SelectObject(hdc, RedPen);
        DrawChannel(hdc, 1);
    }
    SelectObject(hdc, previous);
}
