// The LED bars: the window cleared to white, then for each channel up to
// thirteen blocks (six green, four yellow, three red) in a row, block k lit
// when the channel's peak exceeds 10·k.  The left bar is at y = 40, the
// right at y = 140.
#include <windows.h>

#include "app/shell.h"
#include "display/display.h"

#define BLOCK_WIDTH 34
#define BLOCK_COPY_HEIGHT 32   // the copy reaches past the 20-pixel picture
#define BAR_X 34               // block k stands at x = BAR_X + 34·k
#define LEFT_BAR_Y 40
#define RIGHT_BAR_Y 140
#define BLOCK_PICTURES 3

static const char *const BlockNames[BLOCK_PICTURES] = {"BITMAP_BAR00", "BITMAP_BAR01", "BITMAP_BAR02"};
// The level at which each colour's group begins and the level it stops before.
static const int GroupStart[BLOCK_PICTURES] = {0, 60, 100};
static const int GroupEnd[BLOCK_PICTURES] = {60, 100, 0x7fffffff};

// Copies the lit blocks of one bar.  *kept receives the bitmap the surface
// held before the first block picture went in.  A picture that failed to
// load is left out, with its blocks.
static void DrawOneBar(HDC hdc, HDC picture, const HBITMAP blocks[], int peak, int y, HGDIOBJ *kept) {
    for (int g = 0; g < BLOCK_PICTURES; g++) {
        if (blocks[g] == NULL) continue;
        HGDIOBJ replaced = SelectObject(picture, blocks[g]);
        if (*kept == NULL) *kept = replaced;
        for (int level = GroupStart[g]; level < GroupEnd[g] && level < peak; level += 10) {
            BitBlt(hdc, BAR_X + BLOCK_WIDTH * level / 10, y, BLOCK_WIDTH, BLOCK_COPY_HEIGHT, picture, 0, 0,
                   SRCCOPY);
        }
    }
}

void DrawBar(HDC hdc) {
    ClearClientArea(hdc, WhitePen);

    HBITMAP blocks[BLOCK_PICTURES];
    for (int g = 0; g < BLOCK_PICTURES; g++) blocks[g] = LoadBitmapA(AppInstance, BlockNames[g]);
    HDC picture = CreateCompatibleDC(hdc);
    if (picture != NULL) {
        HGDIOBJ kept = NULL;
        DrawOneBar(hdc, picture, blocks, PeakLevel(0), LEFT_BAR_Y, &kept);
        DrawOneBar(hdc, picture, blocks, PeakLevel(1), RIGHT_BAR_Y, &kept);
        // The surface's own bitmap goes back in, so nothing made here outlives the frame.
        if (kept != NULL) SelectObject(picture, kept);
        DeleteDC(picture);
    }
    for (int g = 0; g < BLOCK_PICTURES; g++) {
        if (blocks[g] != NULL) DeleteObject(blocks[g]);
    }
}
