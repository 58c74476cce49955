// The needle meters: the dial picture copied twice, then for each channel a
// blue needle from the dial's pivot, its end taken from NeedleTable by the
// channel's peak: pointing left at silence, straight up at half level and
// right at full level.
#include <windows.h>

#include "app/shell.h"
#include "display/display.h"

#define DIAL_WIDTH 200
#define DIAL_HEIGHT 100
#define DIAL_TOP 81
#define LEFT_DIAL_X 30
#define RIGHT_DIAL_X 282
#define PIVOT_Y 180
#define LEFT_PIVOT_X 130
#define RIGHT_PIVOT_X 382

// Half the needle's offset from the pivot for each peak 0…128: points on a
// half circle of radius about 50, 180 degrees at entry 0 to about 2 degrees
// at entries 127 and 128, with the irregular steps and repeated pairs the
// dial was drawn for.  The needle ends at pivot + 2 × (dx, dy).
const NeedleOffset NeedleTable[129] = {
    {-50, 0},   {-50, -1},  {-50, -2},  {-50, -4},  {-50, -5},  {-50, -6},  {-50, -7},  {-50, -9},
    {-50, -10}, {-50, -11}, {-49, -12}, {-49, -13}, {-49, -14}, {-48, -16}, {-48, -17}, {-47, -18},
    {-47, -19}, {-47, -20}, {-46, -21}, {-46, -23}, {-45, -24}, {-44, -25}, {-44, -25}, {-43, -27},
    {-42, -27}, {-42, -29}, {-41, -30}, {-41, -31}, {-40, -32}, {-39, -33}, {-38, -34}, {-37, -34},
    {-36, -36}, {-35, -37}, {-34, -37}, {-34, -38}, {-33, -39}, {-32, -40}, {-31, -41}, {-30, -41},
    {-28, -42}, {-27, -42}, {-26, -44}, {-25, -44}, {-25, -44}, {-23, -45}, {-23, -46}, {-21, -46},
    {-20, -47}, {-19, -47}, {-17, -48}, {-17, -48}, {-15, -49}, {-14, -49}, {-13, -49}, {-11, -49},
    {-11, -50}, {-9, -50},  {-9, -50},  {-7, -50},  {-5, -50},  {-5, -50},  {-3, -50},  {-2, -50},
    {0, -50},   {0, -50},   {1, -50},   {3, -50},   {4, -50},   {5, -50},   {6, -50},   {8, -50},
    {9, -50},   {10, -50},  {11, -49},  {12, -49},  {13, -49},  {15, -48},  {16, -48},  {17, -47},
    {18, -47},  {19, -47},  {20, -46},  {22, -46},  {23, -45},  {24, -44},  {25, -44},  {26, -43},
    {26, -42},  {28, -42},  {29, -41},  {30, -41},  {31, -40},  {32, -39},  {33, -38},  {33, -37},
    {35, -36},  {36, -35},  {36, -34},  {37, -34},  {38, -33},  {39, -32},  {40, -31},  {40, -30},
    {41, -28},  {41, -27},  {43, -26},  {43, -25},  {43, -25},  {44, -23},  {45, -23},  {45, -21},
    {46, -20},  {46, -19},  {47, -17},  {47, -17},  {48, -15},  {48, -14},  {48, -13},  {48, -11},
    {49, -11},  {49, -9},   {49, -9},   {49, -7},   {49, -5},   {50, -5},   {50, -3},   {50, -2},
    {50, -2},
};

// Copies the dial to both meters; the copies also wipe the last needles.
static void DrawDials(HDC hdc) {
    HBITMAP dial = LoadBitmapA(AppInstance, "BITMAP_STING00");
    HDC picture = CreateCompatibleDC(hdc);
    if (dial != NULL && picture != NULL) {
        HGDIOBJ kept = SelectObject(picture, dial);
        BitBlt(hdc, LEFT_DIAL_X, DIAL_TOP, DIAL_WIDTH, DIAL_HEIGHT, picture, 0, 0, SRCCOPY);
        BitBlt(hdc, RIGHT_DIAL_X, DIAL_TOP, DIAL_WIDTH, DIAL_HEIGHT, picture, 0, 0, SRCCOPY);
        SelectObject(picture, kept);
    }
    if (dial != NULL) DeleteObject(dial);
    if (picture != NULL) DeleteDC(picture);
}

static int DrawNeedle(HDC hdc, int parity, int pivot_x) {
    int p = PeakLevel(parity);
    MoveToEx(hdc, pivot_x, PIVOT_Y, NULL);
    LineTo(hdc, pivot_x + 2 * NeedleTable[p].dx, PIVOT_Y + 2 * NeedleTable[p].dy);
    return p;
}

void DrawSting(HDC hdc) {
    DrawDials(hdc);
    HGDIOBJ previous = SelectObject(hdc, BluePen);
    TraceBuffer[0] = (SHORT)DrawNeedle(hdc, 0, LEFT_PIVOT_X);
    TraceBuffer[1] = (SHORT)DrawNeedle(hdc, 1, RIGHT_PIVOT_X);
    SelectObject(hdc, previous);
}
