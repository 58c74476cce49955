// What Korvane's trace must hold, in the trace's own spelling: the calls of
// its start-up and of its release, and its message boxes.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

// The size the program passes with its block header: sizeof(WAVEHDR) as
// this build lays the record out.
inline std::string HeaderBytes() { return std::to_string(sizeof(WAVEHDR)); }

// Start-up from the timer on, up to the main loop's first GetMessageA: the
// timer, both spectrum tables (640 floats, 512 shorts), the device's
// capabilities, the block (512 bytes, 1024 in stereo) and the trace buffer
// (two bytes per block byte), the device opened and the block prepared,
// queued and started, the three pens and the fourteen arc meter pictures.
// The order is the contract: each step runs only when the one before it
// succeeded (the fault matrix stops start-up at each), the timer comes
// before the device, and the block is queued before the pens exist.
inline std::vector<std::string> StartUpCalls(bool stereo) {
    const std::string block = stereo ? "1024" : "512";
    const std::string trace = stereo ? "2048" : "1024";
    std::vector<std::string> calls = {
        "SetTimer(hwnd(1), 1490, 1, NULL) = 1490",
        "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)",
        "LocalLock(hlocal(1)) = ",
        "LocalAlloc(LMEM_MOVEABLE, 1024) = hlocal(2)",
        "LocalLock(hlocal(2)) = ",
        "waveInGetDevCapsA(0, &, 48) = 0",
        "GlobalAlloc(GMEM_MOVEABLE, " + block + ") = hglobal(1)",
        "GlobalLock(hglobal(1)) = ",
        "LocalAlloc(LMEM_MOVEABLE, " + trace + ") = hlocal(3)",
        "LocalLock(hlocal(3)) = ",
        "waveInOpen(&, 0, &, 0, 0, CALLBACK_NULL) = 0",
        "waveInPrepareHeader(hwavein(1), &, " + HeaderBytes() + ") = 0",
        "waveInAddBuffer(hwavein(1), &, " + HeaderBytes() + ") = 0",
        "waveInStart(hwavein(1)) = 0",
        "CreatePen(PS_SOLID, 1, 16711680) = pen(0xff0000)",
        "CreatePen(PS_SOLID, 1, 255) = pen(0x0000ff)",
        "CreatePen(PS_SOLID, 1, 16777215) = pen(0xffffff)",
    };
    for (int k = 0; k < 14; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "BITMAP_FOLD%02d", k);
        calls.push_back(std::string("LoadBitmapA(hinstance(1), \"") + name + "\") = bitmap(\"" + name + "\")");
    }
    return calls;
}

// Everything start-up made, released in this order: the device stopped, its
// block unprepared, unlocked and freed, the device closed; the timer; the
// pens; the trace buffer and both tables; the fourteen pictures; then the
// quit message.  The order is the contract too: the release's steps come
// in this order, and the device is stopped before the block it writes into
// is freed.
inline std::vector<std::string> ReleaseCalls() {
    const std::string header = HeaderBytes();
    std::vector<std::string> calls = {
        "waveInReset(hwavein(1)) = 0",
        "waveInUnprepareHeader(hwavein(1), &, " + header + ") = 0",
        "GlobalUnlock(hglobal(1)) = ",
        "GlobalFree(hglobal(1)) = NULL",
        "waveInClose(hwavein(1)) = 0",
        "KillTimer(hwnd(1), 1490) = 1",
        "DeleteObject(pen(0xff0000)) = 1",
        "DeleteObject(pen(0x0000ff)) = 1",
        "DeleteObject(pen(0xffffff)) = 1",
        "LocalFree(hlocal(3)) = NULL",
        "LocalFree(hlocal(1)) = NULL",
        "LocalFree(hlocal(2)) = NULL",
    };
    for (int k = 0; k < 14; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "DeleteObject(bitmap(\"BITMAP_FOLD%02d\")) = 1", k);
        calls.push_back(line);
    }
    calls.push_back("PostQuitMessage(0) = void");
    return calls;
}

// A message box as the trace writes it, up to its result.
inline std::string Box(const std::string &text, const std::string &caption, const std::string &type) {
    return "MessageBoxA(NULL, \"" + text + "\", \"" + caption + "\", " + type + ") = ";
}

// The program's message boxes, each text with the caption and type it comes
// with: the one place the tests spell them.  Texts with a result code are
// given for the codes the tests inject.
struct Message {
    const char *text;
    const char *caption;
    const char *type;
    std::string Line() const { return Box(text, caption, type); }
};

namespace message {
inline const Message kTimer{"Too many timers in use", "Timer error", "MB_OK|MB_ICONHAND|MB_SYSTEMMODAL"};
inline const Message kTablesMemory{"Not enough memory", "Memory error", "MB_OK"};
inline const Message kNoDriver{"Wave device driver was not installed or another error.", "Wave device error",
                               "MB_OK"};
inline const Message kBlockMemory{"Not enough memory.", "Wave device error", "MB_OK"};  // block or trace buffer
inline const Message kOpenRefused32{"Could not open device(20H)", "Wave device error", "MB_OK"};
inline const Message kOpenRefused11{"Could not open device(bH)", "Wave device error", "MB_OK"};
inline const Message kPrepareNoMemory{"Wave device error.(1-7)", "Not enough memory.", "MB_OK"};
inline const Message kPrepareFailed11{"Wave device error.(1-11)", "Device error.", "MB_OK"};
inline const Message kAddBufferFailed5{"Wave device error.(2-5)", "Device error.", "MB_OK"};
inline const Message kStartFailed5{"Wave device error.(2-5)", "Sampling error.", "MB_OK"};
}  // namespace message

}  // namespace e2e
