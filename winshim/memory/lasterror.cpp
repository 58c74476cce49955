// The thread's last-error value, which every subsystem sets on failure.
// These two are neither traced nor fault points: they are bookkeeping, not
// work the program asks of the platform, and winshim calls SetLastError
// itself on every failure path, which must not move the fault counts.
#include <windows.h>

namespace {
thread_local DWORD t_last_error = NO_ERROR;
}

DWORD WINAPI GetLastError(void) { return t_last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }
