// The block manager behind the global and the local heap.  One Heap object
// per heap; both work the same way and differ only in their names and
// handle tag.  The heaps are kept apart: a block of one is no block of the
// other, so handing a local handle to GlobalFree is caught, not followed.
//
// Fixed blocks are their own handle: the address of their memory.  Movable
// blocks live in a HandleTable, whose handles carry the heap's tag in their
// low four bits; block memory is at least 8-byte aligned, so no block
// address ever has those bits and a handle is never mistaken for an address
// (or the other way round).  A movable block never moves: its address stays
// put whether it is locked or not, which the platform allows.
//
// Every method takes the manager's mutex: only the UI thread calls these,
// but nothing breaks if a second thread does.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/handles.h"
#include "core/trace.h"

namespace winshim::memory {

// Values the platform defines that windows.h does not carry.
constexpr DWORD kErrorDiscarded = 157;    // ERROR_DISCARDED: locking a discarded block
constexpr UINT kFlagDiscarded = 0x4000;   // GMEM_DISCARDED / LMEM_DISCARDED in *Flags
// Largest block we hand out; anything bigger is refused as out of memory.
constexpr size_t kMaxBlockBytes = size_t{1} << 30;
// What fresh memory is filled with unless ZEROINIT was asked for.
constexpr unsigned char kFreshFill = 0xCD;

// What tells the two heaps apart.
struct HeapKind {
    const char *api;          // "Global": the calls are <api>Alloc, <api>Lock, ...
    const char *handle_name;  // "hglobal": handles are hglobal(N) in the trace
    unsigned tag;             // HandleTable tag of the movable handles
    const trace::FlagName *alloc_flags;  // names of the allocation flags
    size_t alloc_flag_count;
    const char *fixed_name;   // how flags 0 reads: "GMEM_FIXED"
    const trace::FlagName *info_flags;   // names of the bits *Flags returns
    size_t info_flag_count;
    UINT invalid_handle;      // what *Flags returns for a bad handle
};

class Heap {
public:
    explicit Heap(const HeapKind &kind);
    ~Heap();
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    const HeapKind &kind() const { return kind_; }

    // A new block; 0 with *error set when it cannot be had.  MOVEABLE with
    // 0 bytes gives a handle whose block is discarded (no memory at all).
    uintptr_t Alloc(UINT flags, size_t bytes, DWORD *error);
    // The block's address (a movable block's lock count goes up by one, up
    // to GMEM_LOCKCOUNT); nullptr with *error when there is none.
    void *Lock(uintptr_t handle, DWORD *error);
    // TRUE while still locked (always for a fixed block).  FALSE with *error
    // NO_ERROR when the count just reached zero, else with why it failed.
    BOOL Unlock(uintptr_t handle, DWORD *error);
    // false: not a live block of this heap (nothing is touched).
    bool Free(uintptr_t handle);
    bool Size(uintptr_t handle, size_t *size);
    // Lock count in the low byte, kFlagDiscarded for a discarded block.
    bool Flags(uintptr_t handle, UINT *flags);
    // The handle of the block whose memory starts at `address`; 0 if none.
    uintptr_t HandleOf(const void *address);

    // Trace labels; see memory.h for the forms.
    std::string Label(uintptr_t handle);
    std::string AddressLabel(const void *address);

    size_t LiveBlocks();
    size_t BytesInUse();
    // Frees every block and numbers from 1 again.
    void Reset();

private:
    struct Block {
        int id = 0;            // N of hglobal(N)
        bool movable = false;
        size_t size = 0;
        unsigned char *data = nullptr;  // nullptr: discarded
        unsigned locks = 0;
        uintptr_t handle = 0;
    };

    // The live block `handle` names, or nullptr.  Caller holds mutex_.
    Block *Find(uintptr_t handle);
    std::string Name(const Block &b) const;
    void Release(Block *b);
    static std::string Invalid(uintptr_t value);

    const HeapKind &kind_;
    std::mutex mutex_;
    HandleTable<Block> movable_;
    // Every block that has memory, by the address of that memory.
    std::unordered_map<uintptr_t, Block *> by_address_;
    int next_id_ = 1;
    size_t live_ = 0;
    size_t bytes_ = 0;
};

// The two heaps.  Never destroyed, so a static destructor elsewhere that
// still frees a block finds its heap.
Heap &GlobalHeap();
Heap &LocalHeap();

}  // namespace winshim::memory
