// The menu commands: Exit, the five modes, and the two dialogs.
#include <windows.h>

#include "app/app.h"
#include "display/display.h"
#include "res/resource.h"

// Each mode's command is IDM_OSCILLOSCOPE + the mode, below the next command.
static_assert(IDM_SPECTRUM == IDM_OSCILLOSCOPE + MODE_SPECTRUM && IDM_FOLDING == IDM_OSCILLOSCOPE + MODE_FOLDING &&
                  IDM_STING == IDM_OSCILLOSCOPE + MODE_STING && IDM_BAR == IDM_OSCILLOSCOPE + MODE_BAR,
              "a mode's command is IDM_OSCILLOSCOPE + its number");
static_assert(IDM_OSCILLOSCOPE + MODE_COUNT <= IDM_DEVICE_INFO, "the modes' commands end before the next command");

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
    if (DisplayMode >= MODE_COUNT) return;
    for (int mode = MODE_OSCILLOSCOPE; mode < MODE_COUNT; mode++) {
        CheckMenuItem(menu, IDM_OSCILLOSCOPE + mode, mode == DisplayMode ? MF_CHECKED : MF_UNCHECKED);
    }
}
