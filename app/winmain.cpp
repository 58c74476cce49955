// The entry point, the main window and its window procedure.
#include <windows.h>

#include "app/app.h"
#include "display/display.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    MSG msg;
    BOOL got;
    (void)lpCmdLine;  // no options

    // A start-up that fails ends with 1.  Without a class or a window there
    // is nothing to show a message over; later steps have told the user.
    AppInstance = hInstance;
    if (hPrevInstance == NULL && !RegisterMainClass(hInstance)) return 1;
    if (!CreateMainWindow(hInstance, nCmdShow)) return 1;
    if (InitApplication() != 0) return 1;

    // GetMessageA gives -1 on an error, which must end the loop too; msg
    // then holds nothing, and the loop's failure is the status.
    while ((got = GetMessageA(&msg, NULL, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (got < 0) return 1;
    return (int)msg.wParam;
}

BOOL RegisterMainClass(HINSTANCE hInstance) {
    WNDCLASSA wc;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, "ICON_KORVANE");
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = "MENU_BAR";
    wc.lpszClassName = "korvaneClass";
    return RegisterClassA(&wc) != 0;
}

int CreateMainWindow(HINSTANCE hInstance, int nCmdShow) {
    WindowWidth = 512;
    WindowHeight = 256;
    HWND hwnd = CreateWindowExA(0, "korvaneClass", "Korvane", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, WindowWidth, WindowHeight, NULL, NULL, hInstance, NULL);
    if (hwnd == NULL) return 0;
    MainWindow = hwnd;
    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);
    return 1;
}

// One tick: a frame unless one is already being drawn (a message box
// opened inside a frame runs its own loop, which delivers further ticks).
static void OnTick() {
    if (FrameBusy != 0) return;
    FrameBusy = 1;
    DrawFrame();
    FrameBusy = 0;
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
    case WM_TIMECHANGE:
        OnTick();
        return 0;
    case WM_COMMAND:
        DoMenuCommand(hwnd, LOWORD(wParam));
        return 0;
    case WM_INITMENU:
        SetModeChecks((HMENU)wParam);
        return 0;
    case WM_DESTROY:
        ReleaseApplication();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}
