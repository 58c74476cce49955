/*
 * Sets the globals a frame draws from and then builds the tables, pens and bitmaps; closing frees
 * these in reverse order, with the window last.
 */
#include "tests/support/display_setup.h"

#include <windows.h>

#include "analysis/transform.h"
#include "app/shell.h"
#include "display/display.h"
#include "resources/resources.h"
#include "user/window.h"

void OpenDisplayResources() {
    // Stays installed after CloseDisplayResources; ResetAllForTests is what removes it.
    winshim::resources::Install(&winshim_program_resources);
    AppInstance = reinterpret_cast<HINSTANCE>(0x400000);
    WindowWidth = 512;
    WindowHeight = 256;
    MainWindow = winshim::user::NewWindow("korvaneClass", "Korvane", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                                          0, WindowWidth, WindowHeight, true);
    DisplayMode = MODE_OSCILLOSCOPE;
    FrameBusy = 0;
    InitSpectrumTables();
    CreatePens();
    LoadFoldBitmaps();
}

void CloseDisplayResources() {
    DeleteFoldBitmaps();
    DeletePens();
    FreeSpectrumTables();
    winshim::user::DeleteWindow(MainWindow);
    // Cleared so that no handle to the deleted window is left behind.
    MainWindow = NULL;
}
