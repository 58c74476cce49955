// State of the application shell that the other parts of the program read.
#pragma once

#include <windows.h>

#define TEXT_BUFFER_SIZE 260

extern HINSTANCE AppInstance;   // kept from WinMain, for loading resources
extern HWND MainWindow;         // the one main window
extern WORD WindowWidth;        // the main window's outer size, kept when it is
extern WORD WindowHeight;       // created; every clear of the client area uses it

// The shared text buffer: every formatted message and dialog text is written
// here just before it is shown; each use overwrites the last.
extern char TextBuffer[TEXT_BUFFER_SIZE];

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
