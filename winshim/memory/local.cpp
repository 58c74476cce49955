// The local heap's calls.  Each counts itself at its fault point before
// anything else; the work is shared with the global heap (calls.cpp).
#include <windows.h>

#include "core/faults.h"
#include "memory/calls.h"

using namespace winshim;

// The flags pass through as they are; the heap chosen here gives them their meaning and their
// names in the trace.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalAlloc", &code);
    return memory::CallAlloc(memory::LocalHeap(), fault, code, uFlags, uBytes);
}

// The handle is looked up in the local heap alone, so one from GlobalAlloc fails here as an
// invalid handle.
LPVOID WINAPI LocalLock(HLOCAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalLock", &code);
    return memory::CallLock(memory::LocalHeap(), fault, code, hMem);
}

BOOL WINAPI LocalUnlock(HLOCAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalUnlock", &code);
    return memory::CallUnlock(memory::LocalHeap(), fault, code, hMem);
}

// Callers test for null to learn that the free worked; a non-null result is hMem itself.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalFree", &code);
    return memory::CallFree(memory::LocalHeap(), fault, code, hMem);
}

// A fault gives 0, with the last error to mark it as a failure.
SIZE_T WINAPI LocalSize(HLOCAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalSize", &code);
    return memory::CallSize(memory::LocalHeap(), fault, code, hMem);
}

UINT WINAPI LocalFlags(HLOCAL hMem) {
    uint32_t code = 0;
    bool fault = WS_FAULT("LocalFlags", &code);
    return memory::CallFlags(memory::LocalHeap(), fault, code, hMem);
}
