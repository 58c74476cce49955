/*
 * Hands out, locks, measures and frees memory blocks for the global and the local heap, and words
 * the labels that describe them. Each Heap finds a block in one of two tables: movable_ turns a
 * tagged handle into its Block, and by_address_ turns the start of a block's memory into the same
 * record. Find brings the two together, and the methods that take a handle go through it under the
 * mutex before they touch a block. Failures come back as return values and error codes; in this
 * code only ResetForTests sets the thread's last error.
 */
#include "memory/blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "memory/memory.h"

namespace winshim::memory {

namespace {

// GMEM_FIXED is zero and has no bit to match, so it is missing here and supplied as fixed_name in
// the HeapKind below. The local table does the same.
constexpr trace::FlagName kGlobalAllocFlags[] = {
    {GMEM_MOVEABLE, "GMEM_MOVEABLE"},   {GMEM_NOCOMPACT, "GMEM_NOCOMPACT"}, {GMEM_NODISCARD, "GMEM_NODISCARD"},
    {GMEM_ZEROINIT, "GMEM_ZEROINIT"},   {GMEM_MODIFY, "GMEM_MODIFY"},       {GMEM_DISCARDABLE, "GMEM_DISCARDABLE"},
};
constexpr trace::FlagName kLocalAllocFlags[] = {
    {LMEM_MOVEABLE, "LMEM_MOVEABLE"},   {LMEM_NOCOMPACT, "LMEM_NOCOMPACT"}, {LMEM_NODISCARD, "LMEM_NODISCARD"},
    {LMEM_ZEROINIT, "LMEM_ZEROINIT"},   {LMEM_MODIFY, "LMEM_MODIFY"},       {LMEM_DISCARDABLE, "LMEM_DISCARDABLE"},
};
constexpr trace::FlagName kGlobalInfoFlags[] = {
    {GMEM_INVALID_HANDLE, "GMEM_INVALID_HANDLE"},
    {kFlagDiscarded, "GMEM_DISCARDED"},
};
constexpr trace::FlagName kLocalInfoFlags[] = {
    {LMEM_INVALID_HANDLE, "LMEM_INVALID_HANDLE"},
    {kFlagDiscarded, "LMEM_DISCARDED"},
};

constexpr HeapKind kGlobalKind{"Global",         "hglobal",         TAG_GLOBAL,
                               kGlobalAllocFlags, std::size(kGlobalAllocFlags), "GMEM_FIXED",
                               kGlobalInfoFlags, std::size(kGlobalInfoFlags),   GMEM_INVALID_HANDLE};
constexpr HeapKind kLocalKind{"Local",         "hlocal",         TAG_LOCAL,
                              kLocalAllocFlags, std::size(kLocalAllocFlags), "LMEM_FIXED",
                              kLocalInfoFlags, std::size(kLocalInfoFlags),   LMEM_INVALID_HANDLE};

// Alloc and Lock test the GMEM names for both heaps. If one of these values differed, the local
// heap would misread its flags.
static_assert(GMEM_MOVEABLE == LMEM_MOVEABLE && GMEM_ZEROINIT == LMEM_ZEROINIT &&
                  GMEM_LOCKCOUNT == LMEM_LOCKCOUNT,
              "the heaps share one reading of the flags");

}  // namespace

// Only a reference to kind is kept, so it must outlive the heap; the two used here are constants
// with static storage.
Heap::Heap(const HeapKind &kind) : kind_(kind), movable_(kind.tag) {}

Heap::~Heap() { Reset(); }

// Memory is obtained and filled before the mutex is taken, so a refusal leaves tables and counters
// as they were. *error is written only on failure.
uintptr_t Heap::Alloc(UINT flags, size_t bytes, DWORD *error) {
    if (bytes > kMaxBlockBytes) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    bool movable = (flags & GMEM_MOVEABLE) != 0;
    unsigned char *data = nullptr;
    if (bytes > 0 || !movable) {
        // A fixed block of 0 bytes still needs an address of its own.
        data = static_cast<unsigned char *>(std::malloc(bytes > 0 ? bytes : 1));
        if (!data) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return 0;
        }
        // Memory asked for without ZEROINIT is not cleared, on the platform
        // as here; filling it with 0xCD makes code that forgot ZEROINIT and
        // reads it as zeros go wrong at once instead of only on a bad day.
        std::memset(data, (flags & GMEM_ZEROINIT) ? 0 : kFreshFill, bytes);
    }

    auto *b = new Block;
    b->movable = movable;
    b->size = bytes;
    b->data = data;

    std::lock_guard<std::mutex> hold(mutex_);
    b->id = next_id_++;
    // Add runs under the mutex, like every use of the table. A movable block of 0 bytes gets a
    // handle but no entry in by_address_; it still counts in live_.
    b->handle = movable ? movable_.Add(b) : reinterpret_cast<uintptr_t>(data);
    if (data) by_address_[reinterpret_cast<uintptr_t>(data)] = b;
    ++live_;
    bytes_ += bytes;
    return b->handle;
}

void *Heap::Lock(uintptr_t handle, DWORD *error) {
    std::lock_guard<std::mutex> hold(mutex_);
    Block *b = Find(handle);
    if (!b) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (!b->data) {
        *error = kErrorDiscarded;
        return nullptr;
    }
    // Fixed blocks always have a lock count of zero.  A count that reached
    // GMEM_LOCKCOUNT stays there: the true number of locks is lost by then,
    // so the block stays locked for good, as on the platform.
    if (b->movable && b->locks < GMEM_LOCKCOUNT) ++b->locks;
    return b->data;
}

// With two locks held, the first call returns TRUE, the second FALSE with NO_ERROR, and a third
// FALSE with ERROR_NOT_LOCKED.
BOOL Heap::Unlock(uintptr_t handle, DWORD *error) {
    std::lock_guard<std::mutex> hold(mutex_);
    Block *b = Find(handle);
    if (!b) {
        *error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!b->movable) return TRUE;
    if (b->locks == 0) {
        *error = ERROR_NOT_LOCKED;
        return FALSE;
    }
    if (b->locks == GMEM_LOCKCOUNT) return TRUE;
    if (--b->locks > 0) return TRUE;
    *error = NO_ERROR;
    return FALSE;
}

// The lock count is not consulted: a locked block is freed too. Both table entries go under the
// mutex, so no other thread can find the block by the time Release deletes it.
bool Heap::Free(uintptr_t handle) {
    Block *b;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        b = Find(handle);
        if (!b) return false;
        if (b->movable) movable_.Remove(handle);
        if (b->data) by_address_.erase(reinterpret_cast<uintptr_t>(b->data));
        --live_;
        bytes_ -= b->size;
    }
    Release(b);
    return true;
}

bool Heap::Size(uintptr_t handle, size_t *size) {
    std::lock_guard<std::mutex> hold(mutex_);
    Block *b = Find(handle);
    if (!b) return false;
    *size = b->data ? b->size : 0;
    return true;
}

bool Heap::Flags(uintptr_t handle, UINT *flags) {
    std::lock_guard<std::mutex> hold(mutex_);
    Block *b = Find(handle);
    // Lock stops the count at 255, so it cannot spill into the status bits: three locks read as 3,
    // a discarded block as 0x4000.
    if (!b) return false;
    *flags = b->locks | (b->data ? 0 : kFlagDiscarded);
    return true;
}

uintptr_t Heap::HandleOf(const void *address) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = by_address_.find(reinterpret_cast<uintptr_t>(address));
    return it == by_address_.end() ? 0 : it->second->handle;
}

std::string Heap::Label(uintptr_t handle) {
    if (!handle) return "NULL";
    std::lock_guard<std::mutex> hold(mutex_);
    Block *b = Find(handle);
    if (!b) return Invalid(handle);
    // Name takes no lock, which matters here: the mutex is not recursive, so calling a public
    // method at this point would deadlock.
    return b->movable ? Name(*b) : "fixed(" + Name(*b) + ")";
}

std::string Heap::AddressLabel(const void *address) {
    if (!address) return "NULL";
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = by_address_.find(value);
    if (it == by_address_.end()) return Invalid(value);
    const Block &b = *it->second;
    return (b.movable ? "address(" : "fixed(") + Name(b) + ")";
}

size_t Heap::LiveBlocks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_;
}

size_t Heap::BytesInUse() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
}

void Heap::Reset() {
    std::vector<Block *> all;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A movable block with memory is in both tables. Movable blocks are collected here and
        // only fixed ones from by_address_, otherwise such a block would be released twice.
        movable_.ForEach([&](Block *b) { all.push_back(b); });
        for (const auto &entry : by_address_) {
            if (!entry.second->movable) all.push_back(entry.second);
        }
        movable_ = HandleTable<Block>(kind_.tag);
        by_address_.clear();
        next_id_ = 1;
        live_ = 0;
        bytes_ = 0;
    }
    for (Block *b : all) Release(b);
}

Heap::Block *Heap::Find(uintptr_t handle) {
    if (!handle) return nullptr;
    // A tagged handle cannot be a block address (those are aligned), so
    // only one of the two lookups can ever match.
    if (Block *b = movable_.Get(handle)) return b;
    // A fixed block is looked up, never followed: a stale pointer, one into
    // the middle of a block or one to anything else is simply not found.
    auto it = by_address_.find(handle);
    // The address of a movable block's memory is in this map but is not its handle, so it is
    // refused; HandleOf makes that translation.
    if (it == by_address_.end() || it->second->movable) return nullptr;
    return it->second;
}

std::string Heap::Name(const Block &b) const {
    return std::string(kind_.handle_name) + "(" + std::to_string(b.id) + ")";
}

void Heap::Release(Block *b) {
    std::free(b->data);
    delete b;
}

std::string Heap::Invalid(uintptr_t value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(value));
    return buf;
}

Heap &GlobalHeap() {
    static Heap *heap = new Heap(kGlobalKind);
    return *heap;
}

Heap &LocalHeap() {
    static Heap *heap = new Heap(kLocalKind);
    return *heap;
}

// Each heap is locked in turn, not both at once, so with other threads at work the sum need not
// match any single moment.
size_t LiveBlocks() { return GlobalHeap().LiveBlocks() + LocalHeap().LiveBlocks(); }

size_t BytesInUse() { return GlobalHeap().BytesInUse() + LocalHeap().BytesInUse(); }

void ResetForTests() {
    GlobalHeap().Reset();
    LocalHeap().Reset();
    ::SetLastError(NO_ERROR);
}

}  // namespace winshim::memory
