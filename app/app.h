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
