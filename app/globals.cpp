/*
 * Gives the shell's shared window state and text buffer starting values.
 */
#include "app/app.h"

HINSTANCE AppInstance = NULL;
HWND MainWindow = NULL;
WORD WindowWidth = 512;
WORD WindowHeight = 256;
char TextBuffer[TEXT_BUFFER_SIZE];
