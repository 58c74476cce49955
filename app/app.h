// The application shell: entry, main window, start-up and release, the
// menu and the dialogs.  What the rest of the program reads of it is in
// app/shell.h.
#pragma once

#include <windows.h>

#include "app/shell.h"

#define TICK_TIMER_ID 1490   // the frame tick: asked for every 1 ms, delivered at the platform's rate

// Entry, main window and start-up.
BOOL RegisterMainClass(HINSTANCE hInstance);
int CreateMainWindow(HINSTANCE hInstance, int nCmdShow);
int InitApplication();
void ReleaseApplication();
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The menu.
void DoMenuCommand(HWND hwnd, WORD command);
void SetModeChecks(HMENU menu);

// The dialogs.
INT_PTR CALLBACK DeviceInfoDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam);
const char *GetRevision();
