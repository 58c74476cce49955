// What GDI offers the rest of winshim (the window system, the backends and
// winshim's tests).  The program sees only windows.h.
//
// Trace (category GDI), one line per call as it returns, the arguments in
// order, integers in decimal:
//   GetStockObject(WHITE_BRUSH) = brush(white)
//   CreatePen(PS_SOLID, 1, 16711680) = pen(0xff0000)
//   SelectObject(hdc(window 1), pen(0xffffff)) = pen(default)
//   MoveToEx(hdc(window 1), 0, 100, NULL) = 1          & for a point asked back
//   LineTo(hdc(window 1), 4, 100) = 1
//   Rectangle(hdc(window 1), 0, 0, 512, 256) = 1
//   CreateCompatibleDC(hdc(window 1)) = hdc(memory 2)
//   LoadBitmapA(hinstance(1), "BITMAP_FOLD03") = bitmap("BITMAP_FOLD03")
//   BitBlt(hdc(window 1), 30, 81, 200, 100, hdc(memory 2), 0, 0, SRCCOPY) = 1
//   DeleteObject(bitmap("BITMAP_STING00")) = 1
//   DeleteDC(hdc(memory 2)) = 1
//   - Memory DCs are numbered 1, 2, ... in the order they were made; a
//     window DC carries its window's id.
//   - Pens and brushes read as their COLORREF in six hex digits; the stock
//     ones by name: pen(default) (the black pen), pen(null), brush(white),
//     brush(ltgray), brush(gray), brush(dkgray), brush(black), brush(null).
//   - A bitmap reads as its resource name as the resource table stores it
//     (#N for an integer id); a new memory DC's own is bitmap(default).
//   - A handle that is no live object or DC is invalid(0x...); null is NULL.
//   - Stock indices, pen styles and raster operations by their names where
//     the platform has one, else the number.
// Every call counts at its fault point first; a call made to fail returns
// its failure value (NULL, FALSE, 0 or CLR_INVALID) and does nothing else.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gdi/surface.h"

namespace winshim::gdi {

// The window system's half of GetDC: a device context that draws onto
// `target` (a window's client framebuffer), with the default black pen and
// the white brush selected and the current point at (0, 0).  `window_id`
// names it in the trace as hdc(window N).  One per window: calling it again
// for the same id while the DC is out returns the same DC, reset.
HDC OpenWindowDC(Surface *target, int window_id);
// ReleaseDC's half: 1 when `hdc` was a window DC that is now released.
int CloseWindowDC(HDC hdc);
// Points a window's DC at a new framebuffer (the window was resized).
void RetargetWindowDC(int window_id, Surface *target);

// GDI objects alive now, stock objects not counted: pens, brushes and
// bitmaps that were created and not deleted, memory DCs not deleted, and
// window DCs got and not released.
size_t LiveObjects();
// Deletes every object and DC (window DCs included; stock objects stay)
// and numbers memory DCs from 1 again.  Handles made before stay refused.
void ResetForTests();

// Trace labels: hdc(window N), hdc(memory N), pen(0xBBGGRR), pen(default),
// brush(white), bitmap("NAME"), bitmap(default); NULL for null.
std::string Label(HGDIOBJ object);
std::string LabelDC(HDC hdc);

// The pixels of a bitmap handle (for the window system's icons and tests);
// nullptr if `bitmap` is no live bitmap.
const Surface *BitmapSurface(HBITMAP bitmap);

// The colour a brush paints, as the framebuffer holds it (brush_pixel.cpp);
// false for the hollow brush and for anything that is no live brush.
bool BrushPixel(HBRUSH brush, uint32_t *pixel);

// Decodes a device-independent bitmap (BITMAPINFOHEADER, palette, bits; no
// file header) of 1, 4, 8 or 24 bits into 0x00RRGGBB pixels, top row first.
// Returns false on malformed or unsupported input, never reading outside
// [dib, dib + size).
bool DecodeDib(const unsigned char *dib, size_t size, int *width, int *height, std::vector<uint32_t> *pixels);

}  // namespace winshim::gdi
