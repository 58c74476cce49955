// The About dialog: the name, the icon, and the version taken from the
// revision keyword string.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "app/app.h"
#include "res/resource.h"

#define REVISION_PREFIX_LENGTH 11   // "$Revision: "

const char *GetRevision() { return "$Revision: 2.10000 $"; }

// "Version " and the keyword's number: what follows "$Revision: ", less the
// closing " $".
static void SetVersionText(HWND hdlg) {
    const char *revision = GetRevision();
    const char *number = strlen(revision) >= REVISION_PREFIX_LENGTH ? revision + REVISION_PREFIX_LENGTH : "";
    snprintf(TextBuffer, TEXT_BUFFER_SIZE, "Version %s", number);
    size_t length = strlen(TextBuffer);
    if (length >= 2) TextBuffer[length - 2] = '\0';
    SetDlgItemTextA(hdlg, IDC_ABOUT_VERSION, TextBuffer);
}

INT_PTR CALLBACK AboutDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        SetVersionText(hdlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) EndDialog(hdlg, 1);
        return FALSE;
    case WM_CLOSE:
        EndDialog(hdlg, 1);
        return TRUE;
    default:
        return FALSE;
    }
}
