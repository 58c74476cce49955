// Modal dialogs: the dialog window, its controls, its modal loop and its
// keyboard.  DialogBoxParamA builds one from the program's RT_DIALOG
// template; MessageBoxA builds one of its own from the text it is given.
//
// A dialog is a top-level window of the dialog class whose procedure hands
// each message to the dialog procedure first; what that one returns FALSE
// for gets the dialog defaults (DefaultDialogProc).  While it is up its
// owner is disabled and the thread runs RunModalLoop, which goes on
// dispatching every other window's messages (the owner's timers too).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winshim::user {

// ---- dialog units: the UI font's base units, 4 to the average character
// width across and 8 to its height down.

int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

// ---- what a dialog is made of, in pixels

struct DialogControl {
    const char *class_name = nullptr;  // kStaticClass or kButtonClass
    DWORD style = 0;                   // SS_* / BS_* and WS_TABSTOP; WS_CHILD|WS_VISIBLE are added
    RECT rect{};                       // in the dialog's client area
    int id = 0;                        // -1 for none
    std::string text;
    // SS_ICON: kIconSize × kIconSize 0xAARRGGBB pixels (alpha 0 where it is
    // transparent), living as long as the control.
    const uint32_t *picture = nullptr;
};

struct DialogLayout {
    std::string title;
    DWORD style = 0;     // WS_POPUP is added
    DWORD ex_style = 0;
    int client_width = 0;
    int client_height = 0;
    // Centred on the owner (the screen without one); else the client area's
    // top-left corner at `origin` from the owner's client origin (from the
    // screen's without one).
    bool centre = false;
    POINT origin{};
    std::vector<DialogControl> controls;
};

// Makes the dialog, sends WM_INITDIALOG (wParam the first tab stop,
// lParam `param`), disables the owner, shows the dialog and runs the modal
// loop until EndDialogInternal; then enables and activates the owner again
// and destroys the dialog.  Returns EndDialog's result; 0 when a quit ended
// the loop first, -1 when the dialog could not be made.
INT_PTR RunDialog(const DialogLayout &layout, HWND owner, HINSTANCE instance, DLGPROC proc, LPARAM param);

// The template's layout: sizes and places from dialog units, the controls
// of the predefined classes it knows (static and button); false when it is
// malformed.
bool LayoutFromTemplate(const unsigned char *data, size_t size, DialogLayout *out);

bool IsDialog(HWND hwnd);
// Marks the dialog ended with `result`; the loop sees it when it next looks.
bool EndDialogInternal(HWND dialog, INT_PTR result);
HWND GetDlgItemInternal(HWND dialog, int id);
bool SetDlgItemTextInternal(HWND dialog, int id, const char *text);

// What a dialog window does with what its procedure left: everything goes
// to DefWindowProc except WM_CLOSE, which is the dialog procedure's to end
// the dialog on (nothing happens without it).
LRESULT DefaultDialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// ---- the controls (controls.cpp)

extern const char kStaticClass[];
extern const char kButtonClass[];
// Registers the control classes unless they are there already.
void RegisterControlClasses();
// SS_ICON's picture (see DialogControl::picture), repainted.
void SetControlPicture(HWND control, const uint32_t *argb);
// BS_PUSHBUTTON or BS_DEFPUSHBUTTON: a button a click or a key presses.
bool IsPushButton(HWND hwnd);
bool IsDefaultButton(HWND hwnd);
// A mouse press on a button that the button up did not end where it began.
void ReleaseButton(HWND hwnd);

// WM_COMMAND's notification code for a click.
constexpr WORD kButtonClicked = 0;  // BN_CLICKED

}  // namespace winshim::user
