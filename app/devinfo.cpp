// The Device information dialog: what wave-input device 0 reported at
// start-up: driver version, name, stereo ability and the standard rates.
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>

#include "app/app.h"
#include "capture/capture.h"
#include "res/resource.h"

// One row of the rate list: format takes the 8-bit, 16-bit and stereo words in that order, and the
// four masks are tested against dwFormats.
struct RateLine {
    int id;
    const char *format;
    DWORD mono8, stereo8, mono16, stereo16;
};

static const RateLine RateLines[3] = {
    {IDC_RATE_11K, "11,025KHz / %s %s / %s", WAVE_FORMAT_1M08, WAVE_FORMAT_1S08, WAVE_FORMAT_1M16, WAVE_FORMAT_1S16},
    {IDC_RATE_22K, "22,050KHz / %s %s / %s", WAVE_FORMAT_2M08, WAVE_FORMAT_2S08, WAVE_FORMAT_2M16, WAVE_FORMAT_2S16},
    {IDC_RATE_44K, "44,100KHz / %s %s / %s", WAVE_FORMAT_4M08, WAVE_FORMAT_4S08, WAVE_FORMAT_4M16, WAVE_FORMAT_4S16},
};

static void SetRateLine(HWND hdlg, const RateLine *line) {
    DWORD formats = DeviceCaps.dwFormats;
    // Either channel count proves a sample size, and either size proves stereo: 1M08 with 1S16
    // yields all three words. A missing ability leaves an empty string, so the separators stay.
    const char *eight = (formats & (line->mono8 | line->stereo8)) ? "8bits" : "";
    const char *sixteen = (formats & (line->mono16 | line->stereo16)) ? " + 16bits" : "";
    const char *stereo = (formats & (line->stereo8 | line->stereo16)) ? "Stereo" : "";
    snprintf(TextBuffer, TEXT_BUFFER_SIZE, line->format, eight, sixteen, stereo);
    SetDlgItemTextA(hdlg, line->id, TextBuffer);
}

static void FillDeviceTexts(HWND hdlg) {
    // The low word holds the major version in its high byte and the minor in its low byte, printed
    // in hex: 0x0510 shows as 5.10.
    WORD version = LOWORD(DeviceCaps.vDriverVersion);
    snprintf(TextBuffer, TEXT_BUFFER_SIZE, "%x.%x", HIBYTE(version), LOBYTE(version));
    SetDlgItemTextA(hdlg, IDC_DEV_VERSION, TextBuffer);
    SetDlgItemTextA(hdlg, IDC_DEV_NAME, DeviceCaps.szPname);
    SetDlgItemTextA(hdlg, IDC_DEV_STEREO, StereoFlag != 0 ? "Stereo Available" : "Monoral Available");
    for (int i = 0; i < 3; i++) SetRateLine(hdlg, &RateLines[i]);
}

INT_PTR CALLBACK DeviceInfoDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        FillDeviceTexts(hdlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) EndDialog(hdlg, 1);
        return FALSE;
    // Needed because the default handling turns WM_CLOSE into an IDCANCEL command, which the
    // WM_COMMAND case ignores.
    case WM_CLOSE:
        EndDialog(hdlg, 1);
        return TRUE;
    default:
        return FALSE;
    }
}
