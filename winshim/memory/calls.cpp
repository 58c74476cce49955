/*
 * Runs the heap operations for whichever Heap it is handed, so one set of bodies serves both
 * heaps. In each body a fault skips the heap operation and takes its last error from the rule;
 * otherwise the heap does the work and a refusal becomes a last error. Both paths then meet at the
 * trace line, which takes its names from the heap's kind and its labels.
 */
#include "memory/calls.h"

#include <string>

#include "core/trace.h"

namespace winshim::memory {

namespace {

uintptr_t Value(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// A code of 0 means the rule named none: FaultError(0, ERROR_INVALID_HANDLE) gives
// ERROR_INVALID_HANDLE, while a code of 5 gives 5.
DWORD FaultError(uint32_t code, DWORD usual) { return code != 0 ? code : usual; }

// Labels are made only when the line will be written.
std::string LabelIfTraced(Heap &heap, HANDLE handle) {
    // CallFree needs its label before it reaches its trace line, so the check for tracing is made
    // here.
    return trace::On(trace::MEM) ? heap.Label(Value(handle)) : std::string();
}

}  // namespace

HANDLE CallAlloc(Heap &heap, bool fault, uint32_t code, UINT flags, SIZE_T bytes) {
    uintptr_t handle = 0;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (fault) {
        error = FaultError(code, ERROR_NOT_ENOUGH_MEMORY);
    } else {
        handle = heap.Alloc(flags, bytes, &error);
    }
    // A zero handle is the one sign of failure, for a fault and a refused allocation alike. On
    // success this leaves the last error alone.
    if (!handle) ::SetLastError(error);
    const HeapKind &k = heap.kind();
    WS_TRACE(MEM, "%sAlloc(%s, %zu) = %s", k.api,
             trace::Flags(flags, k.alloc_flags, k.alloc_flag_count, k.fixed_name).c_str(),
             static_cast<size_t>(bytes), heap.Label(handle).c_str());
    return reinterpret_cast<HANDLE>(handle);
}

LPVOID CallLock(Heap &heap, bool fault, uint32_t code, HANDLE handle) {
    void *address = nullptr;
    DWORD error = ERROR_INVALID_HANDLE;
    if (fault) {
        error = FaultError(code, ERROR_INVALID_HANDLE);
    } else {
        address = heap.Lock(Value(handle), &error);
    }
    if (!address) ::SetLastError(error);
    WS_TRACE(MEM, "%sLock(%s) = %s", heap.kind().api, heap.Label(Value(handle)).c_str(),
             heap.AddressLabel(address).c_str());
    return address;
}

BOOL CallUnlock(Heap &heap, bool fault, uint32_t code, HANDLE handle) {
    BOOL still_locked = FALSE;
    // Heap::Unlock has to replace this with NO_ERROR when the last lock goes, or that success
    // would read as a bad handle.
    DWORD error = ERROR_INVALID_HANDLE;
    if (fault) {
        error = FaultError(code, ERROR_INVALID_HANDLE);
    } else {
        still_locked = heap.Unlock(Value(handle), &error);
    }
    // FALSE with NO_ERROR is the normal "now unlocked" answer.
    if (!still_locked) ::SetLastError(error);
    WS_TRACE(MEM, "%sUnlock(%s) = %d", heap.kind().api, heap.Label(Value(handle)).c_str(), still_locked);
    return still_locked;
}

// The result runs the other way round from the other calls: null means freed, and the handle
// itself means failure. A null handle without a fault returns null and leaves both the heap and
// the last error untouched.
HANDLE CallFree(Heap &heap, bool fault, uint32_t code, HANDLE handle) {
    std::string label = LabelIfTraced(heap, handle);  // before the block goes
    HANDLE result = nullptr;
    if (fault) {
        result = handle;
        ::SetLastError(FaultError(code, ERROR_INVALID_HANDLE));
    } else if (handle && !heap.Free(Value(handle))) {
        result = handle;
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
    // Uses the label saved at the top, because the heap can no longer name a block it has freed.
    WS_TRACE(MEM, "%sFree(%s) = %s", heap.kind().api, label.c_str(), result ? label.c_str() : "NULL");
    return result;
}

SIZE_T CallSize(Heap &heap, bool fault, uint32_t code, HANDLE handle) {
    size_t size = 0;
    if (fault) {
        ::SetLastError(FaultError(code, ERROR_INVALID_HANDLE));
    } else if (!heap.Size(Value(handle), &size)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
    WS_TRACE(MEM, "%sSize(%s) = %zu", heap.kind().api, heap.Label(Value(handle)).c_str(), size);
    return size;
}

UINT CallFlags(Heap &heap, bool fault, uint32_t code, HANDLE handle) {
    const HeapKind &k = heap.kind();
    UINT flags = k.invalid_handle;
    if (fault) {
        ::SetLastError(FaultError(code, ERROR_INVALID_HANDLE));
    } else if (!heap.Flags(Value(handle), &flags)) {
        // Set again because Flags was given the address of `flags`; the result must not depend on
        // what it left there.
        flags = k.invalid_handle;
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
    WS_TRACE(MEM, "%sFlags(%s) = %s", k.api, heap.Label(Value(handle)).c_str(),
             trace::Flags(flags, k.info_flags, k.info_flag_count, "0").c_str());
    return flags;
}

HANDLE CallHandle(Heap &heap, bool fault, uint32_t code, LPCVOID address) {
    uintptr_t handle = 0;
    if (fault) {
        ::SetLastError(FaultError(code, ERROR_INVALID_HANDLE));
    } else if (!(handle = heap.HandleOf(address))) {
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
    WS_TRACE(MEM, "%sHandle(%s) = %s", heap.kind().api, heap.AddressLabel(address).c_str(),
             heap.Label(handle).c_str());
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace winshim::memory
