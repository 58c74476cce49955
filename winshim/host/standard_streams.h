// Standard input, output and error as the process found them.
#pragma once

namespace winshim::host {

// First thing in main: each of descriptors 0, 1 and 2 that is closed gets
// /dev/null opened read-only on it, so that nothing the platform opens
// later takes those numbers.  A closed standard input then reads as an
// empty stream, and a write to a closed standard output or error fails with
// EBADF as it would have on the closed descriptor.  False (errno set) when
// even that cannot be opened.
bool GuardStandardDescriptors();

// After an option printed what it prints (--help, --version,
// --list-devices): standard output written out and closed.  Returns
// `status`, or 1 after one line "NAME: write error: REASON" on stderr when
// standard output refused any of it (a full disk, a closed descriptor), or
// when standard error refused what was written to it.
int FinishStandardOutput(int status);

}  // namespace winshim::host
