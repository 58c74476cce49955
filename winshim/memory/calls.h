// The bodies of the heap calls, shared by the Global* and Local* entry
// points.  Each entry point first counts itself at its fault point and
// passes the outcome in: `fault` true means fail now, with last error
// `code`, or the call's usual error when the rule gave 0.  Each body sets
// the last error on failure and writes the call's trace line.
#pragma once

#include <windows.h>

#include <cstdint>

#include "memory/blocks.h"

namespace winshim::memory {

HANDLE CallAlloc(Heap &heap, bool fault, uint32_t code, UINT flags, SIZE_T bytes);
LPVOID CallLock(Heap &heap, bool fault, uint32_t code, HANDLE handle);
BOOL CallUnlock(Heap &heap, bool fault, uint32_t code, HANDLE handle);
HANDLE CallFree(Heap &heap, bool fault, uint32_t code, HANDLE handle);
SIZE_T CallSize(Heap &heap, bool fault, uint32_t code, HANDLE handle);
UINT CallFlags(Heap &heap, bool fault, uint32_t code, HANDLE handle);
HANDLE CallHandle(Heap &heap, bool fault, uint32_t code, LPCVOID address);

}  // namespace winshim::memory
