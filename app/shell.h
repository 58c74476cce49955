// The application shell's state that the rest of the program reads: the
// instance and the main window, the window's size, and the shared text
// buffer.  The shell sets it (WinMain, CreateMainWindow); the display draws
// on the window and loads its pictures through it, and the capture code
// and the dialogs write their texts into the buffer.  Each variable is
// defined here, once for the whole program, so that reading it needs no
// part of the shell linked in.
#pragma once

#include <windows.h>

#define TEXT_BUFFER_SIZE 260

inline HINSTANCE AppInstance = NULL;   // kept from WinMain, for loading resources
inline HWND MainWindow = NULL;         // the one main window
inline WORD WindowWidth = 512;         // the main window's outer size, kept when it is
inline WORD WindowHeight = 256;        // created; every clear of the client area uses it

// The shared text buffer: every formatted message and dialog text is written
// here just before it is shown; each use overwrites the last.
inline char TextBuffer[TEXT_BUFFER_SIZE];
