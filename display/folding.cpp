// The arc meters: for each channel one of the fourteen pre-drawn pictures,
// chosen by the channel's peak, copied into place.  Nothing else is drawn.
#include <windows.h>

#include "app/shell.h"
#include "display/display.h"

#define METER_WIDTH 200
#define METER_HEIGHT 100
#define METER_TOP 81
#define LEFT_METER_X 30
#define RIGHT_METER_X 282

HBITMAP FoldBitmaps[FOLD_PICTURES];

// Picture index by peak: entry i = i / 10.  Peaks reach 128 at most, so the
// last picture (all thirteen segments lit) is never shown.
const BYTE FoldIndexTable[140] = {
#define TEN(n) n, n, n, n, n, n, n, n, n, n
    TEN(0), TEN(1), TEN(2), TEN(3), TEN(4), TEN(5), TEN(6),
    TEN(7), TEN(8), TEN(9), TEN(10), TEN(11), TEN(12), TEN(13),
#undef TEN
};

static const char *const FoldNames[FOLD_PICTURES] = {
    "BITMAP_FOLD00", "BITMAP_FOLD01", "BITMAP_FOLD02", "BITMAP_FOLD03", "BITMAP_FOLD04",
    "BITMAP_FOLD05", "BITMAP_FOLD06", "BITMAP_FOLD07", "BITMAP_FOLD08", "BITMAP_FOLD09",
    "BITMAP_FOLD10", "BITMAP_FOLD11", "BITMAP_FOLD12", "BITMAP_FOLD13",
};

void LoadFoldBitmaps() {
    for (int k = 0; k < FOLD_PICTURES; k++) FoldBitmaps[k] = LoadBitmapA(AppInstance, FoldNames[k]);
}

void DeleteFoldBitmaps() {
    for (int k = 0; k < FOLD_PICTURES; k++) {
        if (FoldBitmaps[k] != NULL) {
            DeleteObject(FoldBitmaps[k]);
            FoldBitmaps[k] = NULL;
        }
    }
}

// Copies the picture for `peak` to x; *kept receives the bitmap the
// surface held before the first picture went in.  A picture that failed to
// load is skipped: copying whatever the surface still holds would show the
// wrong level.
static void ShowMeter(HDC hdc, HDC picture, int peak, int x, HGDIOBJ *kept) {
    HBITMAP bitmap = FoldBitmaps[FoldIndexTable[peak]];
    if (bitmap == NULL) return;
    HGDIOBJ replaced = SelectObject(picture, bitmap);
    if (*kept == NULL) *kept = replaced;
    BitBlt(hdc, x, METER_TOP, METER_WIDTH, METER_HEIGHT, picture, 0, 0, SRCCOPY);
}

void DrawFolding(HDC hdc) {
    HDC picture = CreateCompatibleDC(hdc);
    if (picture == NULL) return;
    HGDIOBJ kept = NULL;
    ShowMeter(hdc, picture, PeakLevel(0), LEFT_METER_X, &kept);
    ShowMeter(hdc, picture, PeakLevel(1), RIGHT_METER_X, &kept);
    if (kept != NULL) SelectObject(picture, kept);
    DeleteDC(picture);
}
