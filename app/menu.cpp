// The menu commands: Exit, the five modes, and the two dialogs.
#include <windows.h>

#include "app/app.h"
#include "display/display.h"
#include "res/resource.h"

// A new mode starts on a cleared window: the fresh surface's black pen and
// white brush paint it white with a black line along its top and left edges.
static void SelectMode(HWND hwnd, BYTE mode) {
    DisplayMode = mode;
    HDC hdc = GetDC(hwnd);
    Rectangle(hdc, 0, 0, WindowWidth, WindowHeight);
    ReleaseDC(hwnd, hdc);
}

void DoMenuCommand(HWND hwnd, WORD command) {
    switch (command) {
    case IDM_EXIT:
        ReleaseApplication();
        PostQuitMessage(0);
        break;
    case IDM_OSCILLOSCOPE: SelectMode(hwnd, MODE_OSCILLOSCOPE); break;
    case IDM_SPECTRUM: SelectMode(hwnd, MODE_SPECTRUM); break;
    case IDM_FOLDING: SelectMode(hwnd, MODE_FOLDING); break;
    case IDM_STING: SelectMode(hwnd, MODE_STING); break;
    case IDM_BAR: SelectMode(hwnd, MODE_BAR); break;
    case IDM_DEVICE_INFO: DialogBoxParamA(AppInstance, "DIALOG_DEVPRO", hwnd, DeviceInfoDlgProc, 0); break;
    case IDM_ABOUT: DialogBoxParamA(AppInstance, "DIALOG_ABOUT", hwnd, AboutDlgProc, 0); break;
    default: break;
    }
}

// The check mark stands at the current mode.
void SetModeChecks(HMENU menu) {
    if (DisplayMode > MODE_BAR) return;
    for (int mode = MODE_OSCILLOSCOPE; mode <= MODE_BAR; mode++) {
        CheckMenuItem(menu, IDM_OSCILLOSCOPE + mode, mode == DisplayMode ? MF_CHECKED : MF_UNCHECKED);
    }
}
