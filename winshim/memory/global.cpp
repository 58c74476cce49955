// The global heap's calls.  Each counts itself at its fault point before
// anything else; the work is shared with the local heap (calls.cpp).
#include <windows.h>

#include "core/faults.h"
#include "memory/calls.h"

using namespace winshim;

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    // Stays 0 when a rule gives no code, and CallAlloc then reports ERROR_NOT_ENOUGH_MEMORY.
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalAlloc", &code);
    return memory::CallAlloc(memory::GlobalHeap(), fault, code, uFlags, dwBytes);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalLock", &code);
    return memory::CallLock(memory::GlobalHeap(), fault, code, hMem);
}

// TRUE means locks remain. FALSE covers both the last unlock and a failure, so a caller must read
// the last error to tell them apart.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalUnlock", &code);
    return memory::CallUnlock(memory::GlobalHeap(), fault, code, hMem);
}

// Under a fault the block is not freed: the handle comes back and still names a live block.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalFree", &code);
    return memory::CallFree(memory::GlobalHeap(), fault, code, hMem);
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalSize", &code);
    return memory::CallSize(memory::GlobalHeap(), fault, code, hMem);
}

// Failure returns the heap kind's invalid_handle value and not 0, since 0 is a proper answer for
// an unlocked block.
UINT WINAPI GlobalFlags(HGLOBAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalFlags", &code);
    return memory::CallFlags(memory::GlobalHeap(), fault, code, hMem);
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("GlobalHandle", &code);
    return memory::CallHandle(memory::GlobalHeap(), fault, code, pMem);
}
