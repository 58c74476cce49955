// The global and local heaps (GlobalAlloc ... LocalFree) and the thread's
// last-error value.  What the rest of winshim and the tests may ask of them.
//
// Trace (category MEM), one line per call as it returns:
//   GlobalAlloc(GMEM_MOVEABLE|GMEM_ZEROINIT, 512) = hglobal(1)
//   GlobalLock(hglobal(1)) = address(hglobal(1))
//   GlobalUnlock(hglobal(1)) = 0
//   GlobalSize(hglobal(1)) = 512
//   GlobalFlags(hglobal(1)) = 0x2          lock count; GMEM_DISCARDED, ...
//   GlobalHandle(address(hglobal(1))) = hglobal(1)
//   GlobalFree(hglobal(1)) = NULL
//   GlobalAlloc(GMEM_FIXED, 64) = fixed(hglobal(2))
// and the same with Local, LMEM_ and hlocal for the local heap.
//   - Blocks are numbered 1, 2, ... per heap in the order they were made,
//     fixed and movable alike; a failed allocation takes no number.
//   - A movable handle is hglobal(N); the memory it locks to is
//     address(hglobal(N)).
//   - A fixed block is its own handle, so both read fixed(hglobal(N)).
//   - A handle or address that is no live block of that heap (stale,
//     made up, into the middle of a block, of the other heap) is
//     invalid(0x...), its value in hex; a null one is NULL.
//   - Flags are named and joined by '|', unknown bits in hex; 0 reads
//     GMEM_FIXED / LMEM_FIXED.  Sizes are decimal.
// GetLastError and SetLastError are not traced: they are bookkeeping that
// every failure path touches, and their lines would drown the real calls.
#pragma once

#include <cstddef>

namespace winshim::memory {

// Blocks alive in both heaps together, discarded handles included.
size_t LiveBlocks();
// Bytes asked for by the live blocks of both heaps.
size_t BytesInUse();
// Frees every block of both heaps, numbers blocks from 1 again and clears
// the calling thread's last error.
void ResetForTests();

}  // namespace winshim::memory
