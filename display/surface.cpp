// The drawing surface: the three pens every renderer shares and the clear
// of the client area.
#include <windows.h>

#include "app/shell.h"
#include "display/display.h"

HPEN BluePen = NULL;
HPEN RedPen = NULL;
HPEN WhitePen = NULL;

void CreatePens() {
    BluePen = CreatePen(PS_SOLID, 1, 0xff0000);
    RedPen = CreatePen(PS_SOLID, 1, 0x0000ff);
    WhitePen = CreatePen(PS_SOLID, 1, 0xffffff);
}

static void DeletePen(HPEN *pen) {
    if (*pen != NULL) {
        DeleteObject(*pen);
        *pen = NULL;
    }
}

void DeletePens() {
    DeletePen(&BluePen);
    DeletePen(&RedPen);
    DeletePen(&WhitePen);
}

// Outlines the window-sized rectangle in `pen` and fills it with the
// surface's brush; its right and bottom edges fall outside the client area.
void ClearClientArea(HDC hdc, HPEN pen) {
    HGDIOBJ previous = SelectObject(hdc, pen);
    Rectangle(hdc, 0, 0, WindowWidth, WindowHeight);
    SelectObject(hdc, previous);
}
