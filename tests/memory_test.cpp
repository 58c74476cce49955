// The global and local heaps through the calls the program makes: what a
// handle is, lock counts, fresh contents, refused handles, the trace and
// injected failures.  Behaviour common to both heaps runs on each.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/faults.h"
#include "core/trace.h"
#include "memory/blocks.h"
#include "memory/memory.h"
#include "tests/support/reset.h"

namespace {

using winshim::memory::BytesInUse;
using winshim::memory::LiveBlocks;

// GMEM_* and LMEM_* share their values, so the tests that run on both heaps
// spell the flags once, as GMEM_*.
static_assert(GMEM_MOVEABLE == LMEM_MOVEABLE && GMEM_ZEROINIT == LMEM_ZEROINIT && GHND == LHND && GPTR == LPTR);

constexpr DWORD kErrorDiscarded = 157;  // ERROR_DISCARDED
// The flags word keeps the lock count in its low byte and state bits above it, so a discarded
// block with no locks reads as exactly this value.
constexpr UINT kDiscarded = 0x4000;     // GMEM_DISCARDED, LMEM_DISCARDED

// One heap's calls, and the other heap's, for handles that belong elsewhere.
struct HeapCalls {
    const char *name;
    HANDLE (*alloc)(UINT, SIZE_T);
    LPVOID (*lock)(HANDLE);
    BOOL (*unlock)(HANDLE);
    HANDLE (*free)(HANDLE);
    SIZE_T (*size)(HANDLE);
    UINT (*flags)(HANDLE);
    // What flags returns for a refused handle. Zero would not do, since it is the normal answer
    // for a fixed block or an unlocked movable one.
    UINT invalid_handle;
    HANDLE (*other_alloc)(UINT, SIZE_T);
    HANDLE (*other_free)(HANDLE);
};

const HeapCalls kGlobal{"Global",   GlobalAlloc, GlobalLock,          GlobalUnlock, GlobalFree,
                        GlobalSize, GlobalFlags, GMEM_INVALID_HANDLE, LocalAlloc,   LocalFree};
const HeapCalls kLocal{"Local",   LocalAlloc, LocalLock,           LocalUnlock, LocalFree,
                       LocalSize, LocalFlags, LMEM_INVALID_HANDLE, GlobalAlloc, GlobalFree};

// Test parameters print as their names.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    // The trailing return type drops this overload for types without a name member. The comma
    // expression checks c.name and then yields os, so the type is std::ostream&.
    return os << c.name;
}

// Writes an address as the trace does inside invalid(...): 0x and lower-case digits without
// padding. Expected lines that hold an address have to be built at run time, because it differs
// between runs.
std::string Hex(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Global-heap trace text as the local heap writes it.
std::string ForHeap(const HeapCalls &heap, std::string text) {
    // The function pointer serves as the heap's identity, so expected text is written once for the
    // global heap and returned unchanged for it.
    if (heap.alloc == GlobalAlloc) return text;
    const std::pair<const char *, const char *> swaps[] = {{"Global", "Local"}, {"GMEM_", "LMEM_"}, {"hglobal", "hlocal"}};
    for (auto [from, to] : swaps) {
        // Searching resumes after the replacement, so new text is not scanned again.
        // "GlobalFree(hglobal(1))" becomes "LocalFree(hglobal(1))" on the first pair and
        // "LocalFree(hlocal(1))" on the third. The match is case-sensitive, which is why "hglobal"
        // needs a pair of its own.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to))) {
            text.replace(at, std::strlen(from), to);
        }
    }
    return text;
}

// Every test starts with empty heaps and no rules, and must leave nothing
// behind.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    // The counts must be read before Clean, which empties the heaps and would hide a leak. gtest
    // also runs this after a failed ASSERT has left the test body early, so a leak reported here
    // can simply follow from an earlier failure.
    void TearDown() override {
        EXPECT_EQ(LiveBlocks(), 0u) << "blocks leaked";
        EXPECT_EQ(BytesInUse(), 0u);
        Clean();
    }
    static void Clean() { testing_reset::ResetAllForTests(); }
    // Tests call this after their setup when the setup's own calls should stay out of the captured
    // text. Blocks allocated earlier still have their trace numbers: the first one prints as
    // hglobal(1) even if its allocation was not captured.
    static void StartTrace() {
        winshim::trace::SetMask(winshim::trace::MEM);
        winshim::trace::Capture(true);
    }
};

// A TEST_P written on this fixture runs once per heap and reaches it only through GetParam(). It
// must use the shared GMEM_* flags and, for trace text, ForHeap.
class EachHeap : public MemoryTest, public ::testing::WithParamInterface<HeapCalls> {};

std::string HeapName(const ::testing::TestParamInfo<HeapCalls> &info) { return info.param.name; }

TEST_P(EachHeap, MovableHandleIsNoBlockAddress) {
    const HeapCalls &h = GetParam();
    std::vector<HANDLE> fixed, movable;
    std::vector<std::pair<const unsigned char *, size_t>> blocks;
    // The two kinds are allocated in turn, which gives 18 blocks of 1 to 9 bytes, all alive at the
    // same time.
    for (SIZE_T n = 1; n <= 9; ++n) {
        fixed.push_back(h.alloc(GMEM_FIXED, n));
        movable.push_back(h.alloc(GMEM_MOVEABLE, n));
        ASSERT_NE(fixed.back(), nullptr);
        ASSERT_NE(movable.back(), nullptr);
        // A fixed handle is already the start of its block, while the movable one has to be locked
        // to learn where its bytes are.
        blocks.emplace_back(static_cast<const unsigned char *>(fixed.back()), n);
        blocks.emplace_back(static_cast<const unsigned char *>(h.lock(movable.back())), n);
    }
    // Runs only once all blocks exist, so a handle is also compared with blocks allocated after
    // it: 9 handles against 18 ranges. Each range is half-open, so the address just past a block
    // does not count as inside.
    for (HANDLE m : movable) {
        const auto *v = static_cast<const unsigned char *>(m);
        for (auto [start, n] : blocks) {
            EXPECT_FALSE(v >= start && v < start + n)
                << "movable handle " << m << " lies in the block at " << static_cast<const void *>(start);
        }
    }
    for (HANDLE f : fixed) EXPECT_EQ(h.free(f), nullptr);
    // These are still locked from the loop above; free accepts that and returns null as for an
    // unlocked block.
    for (HANDLE m : movable) EXPECT_EQ(h.free(m), nullptr);
}

TEST_P(EachHeap, LockCountNestsAndUnlockReportsTheEnd) {
    const HeapCalls &h = GetParam();
    HANDLE m = h.alloc(GMEM_MOVEABLE, 64);
    ASSERT_NE(m, nullptr);
    void *first = h.lock(m);
    void *second = h.lock(m);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(h.flags(m), 2u);

    // A marker other than NO_ERROR, so that the NO_ERROR read after the last unlock must have been
    // written by unlock itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    EXPECT_NE(h.unlock(m), FALSE);
    EXPECT_EQ(h.flags(m), 1u);
    // FALSE has two meanings that only the last error separates. Here the count goes from 1 to 0
    // and the error is NO_ERROR; on the next call the count is already 0 and the error is
    // ERROR_NOT_LOCKED. That extra call must not push the count below 0.
    EXPECT_EQ(h.unlock(m), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(h.unlock(m), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(h.flags(m), 0u);
    EXPECT_EQ(h.free(m), nullptr);
}

TEST_P(EachHeap, AddressAndContentsSurviveUnlock) {
    const HeapCalls &h = GetParam();
    HANDLE m = h.alloc(GMEM_MOVEABLE, 32);
    char *p = static_cast<char *>(h.lock(m));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "korvane");
    EXPECT_EQ(h.unlock(m), FALSE);
    // Other blocks come and go while this one is unlocked.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(h.free(h.alloc(i % 2 ? GMEM_MOVEABLE : GMEM_FIXED, 32 * i)), nullptr);
    // The loop above allocated and freed sizes from 0 to 480 bytes. Getting the same pointer and
    // text back shows that an unlocked movable block is neither moved nor overwritten by that
    // traffic.
    char *again = static_cast<char *>(h.lock(m));
    EXPECT_EQ(again, p);
    EXPECT_STREQ(again, "korvane");
    EXPECT_EQ(h.unlock(m), FALSE);
    EXPECT_EQ(h.free(m), nullptr);
}

TEST_P(EachHeap, LockCountStopsAtLockCountMaskForGood) {
    const HeapCalls &h = GetParam();
    HANDLE m = h.alloc(GMEM_MOVEABLE, 8);
    void *p = h.lock(m);
    // With the lock above this makes 300 locks. GMEM_LOCKCOUNT is 0xFF, so the count reaches 255
    // and stays there, while lock goes on returning the same address.
    for (int i = 1; i < 300; ++i) ASSERT_EQ(h.lock(m), p);
    EXPECT_EQ(h.flags(m), static_cast<UINT>(GMEM_LOCKCOUNT));
    // The true count is lost, so the block stays locked however often it is
    // unlocked.
    for (int i = 0; i < 300; ++i) ASSERT_NE(h.unlock(m), FALSE);
    EXPECT_EQ(h.flags(m), static_cast<UINT>(GMEM_LOCKCOUNT));
    EXPECT_EQ(h.free(m), nullptr);  // freeing a locked block is allowed
}

TEST_P(EachHeap, FixedHandleIsItsAddress) {
    const HeapCalls &h = GetParam();
    HANDLE f = h.alloc(GMEM_FIXED, 48);
    ASSERT_NE(f, nullptr);
    std::memset(f, 0x11, 48);  // usable at once, without a lock
    // Locking a fixed block hands the handle straight back and counts nothing, so two locks still
    // leave flags at 0.
    EXPECT_EQ(h.lock(f), f);
    EXPECT_EQ(h.lock(f), f);
    EXPECT_EQ(h.flags(f), 0u);  // fixed blocks have no lock count
    // Unlock reports TRUE for a fixed block however often it was locked, unlike a movable one,
    // where FALSE marks the end of the last lock.
    EXPECT_NE(h.unlock(f), FALSE);
    EXPECT_EQ(h.size(f), 48u);
    EXPECT_EQ(h.free(f), nullptr);
}

TEST_P(EachHeap, FreeingALockedBlockSucceeds) {
    const HeapCalls &h = GetParam();
    HANDLE m = h.alloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(h.lock(m), nullptr);
    EXPECT_EQ(h.free(m), nullptr);
    // Cleared first so that the error read below comes from this lock call and not from something
    // earlier.
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.lock(m), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Null is accepted and returns null, the same result as a successful free, so callers need no
    // check of their own before freeing.
    EXPECT_EQ(h.free(nullptr), nullptr);
}

TEST_P(EachHeap, ZeroBytesMovableIsADiscardedHandle) {
    const HeapCalls &h = GetParam();
    HANDLE m = h.alloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(m, nullptr);
    // The handle counts as a live block although it holds no bytes, so it has to be freed like the
    // others.
    EXPECT_EQ(LiveBlocks(), 1u);
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.lock(m), nullptr);
    // Lock fails because there is no memory behind the handle, and the error says discarded, not
    // invalid: the handle itself is good, as size, flags and free confirm.
    EXPECT_EQ(GetLastError(), kErrorDiscarded);
    EXPECT_EQ(h.size(m), 0u);
    EXPECT_EQ(h.flags(m), kDiscarded);
    // Never locked, so unlock takes the ordinary not-locked path instead of refusing the handle.
    EXPECT_EQ(h.unlock(m), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(h.free(m), nullptr);
}

TEST_P(EachHeap, ZeroBytesFixedIsABlockOfItsOwn) {
    const HeapCalls &h = GetParam();
    HANDLE a = h.alloc(GMEM_FIXED, 0);
    HANDLE b = h.alloc(GMEM_FIXED, 0);
    ASSERT_NE(a, nullptr);
    // Two empty fixed blocks must not share an address, because the address is the handle and each
    // is freed separately.
    EXPECT_NE(a, b);
    EXPECT_EQ(h.size(a), 0u);
    // Zero bytes set the discarded bit only for movable blocks; an empty fixed block reports plain
    // 0.
    EXPECT_EQ(h.flags(a), 0u);
    EXPECT_EQ(h.free(a), nullptr);
    EXPECT_EQ(h.free(b), nullptr);
}

TEST_P(EachHeap, BlocksAndBytesAreCountedAndReturned) {
    const HeapCalls &h = GetParam();
    const size_t blocks = LiveBlocks(), bytes = BytesInUse();
    HANDLE other = h.other_alloc(GMEM_FIXED, 7);
    HANDLE f = h.alloc(GMEM_FIXED, 100);
    HANDLE m = h.alloc(GMEM_MOVEABLE, 200);
    HANDLE d = h.alloc(GMEM_MOVEABLE, 0);
    // The counters cover both heaps together, so the block from the other heap is one of the four.
    EXPECT_EQ(LiveBlocks(), blocks + 4);
    // 7 + 100 + 200 + 0 = 307: the bytes asked for are counted, with no rounding or bookkeeping
    // added.
    EXPECT_EQ(BytesInUse(), bytes + 307);
    h.lock(m);
    EXPECT_EQ(h.free(m), nullptr);
    // Freeing m gives back its 200 bytes at once even though it is locked, leaving 307 - 200 =
    // 107.
    EXPECT_EQ(BytesInUse(), bytes + 107);
    EXPECT_EQ(h.free(f), nullptr);
    EXPECT_EQ(h.free(d), nullptr);
    EXPECT_EQ(h.other_free(other), nullptr);
    EXPECT_EQ(LiveBlocks(), blocks);
    EXPECT_EQ(BytesInUse(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Heaps, EachHeap, ::testing::Values(kGlobal, kLocal), HeapName);

// ---- fresh contents ----

struct FillCase {
    const char *name;
    UINT flags;
    // The value that every byte of a fresh block must hold under these flags.
    unsigned char expected;
};

class FreshContents : public MemoryTest, public ::testing::WithParamInterface<std::tuple<HeapCalls, FillCase>> {};

TEST_P(FreshContents, AreZeroOnlyWhenAskedFor) {
    const auto &[h, c] = GetParam();
    constexpr SIZE_T kBytes = 4096;
    // Dirty memory of the same size first, so that a block reusing it shows.
    HANDLE dirty = h.alloc(GMEM_FIXED, kBytes);
    // 0x5A differs from both expected fills, 0xCD and 0x00, so bytes left over from this block
    // count as wrong in either kind of case.
    std::memset(dirty, 0x5A, kBytes);
    EXPECT_EQ(h.free(dirty), nullptr);

    HANDLE block = h.alloc(c.flags, kBytes);
    // Lock works for fixed and movable handles alike, so the four cases share one path to the
    // bytes.
    const unsigned char *p = static_cast<const unsigned char *>(h.lock(block));
    ASSERT_NE(p, nullptr);
    size_t wrong = 0;
    // Mismatches are summed and checked once, so a bad fill gives one failure instead of up to
    // 4096.
    for (SIZE_T i = 0; i < kBytes; ++i) wrong += p[i] != c.expected;
    // The conversion to int makes the stream print a number; an unsigned char would come out as a
    // character.
    EXPECT_EQ(wrong, 0u) << "bytes other than 0x" << std::hex << int{c.expected};
    h.unlock(block);
    EXPECT_EQ(h.free(block), nullptr);
}

// Without the zero-init flag the heap still fills a new block, with 0xCD, so code that reads
// memory it never wrote gets the same bytes each run.
const FillCase kFills[] = {
    {"Fixed", GMEM_FIXED, 0xCD},
    {"Movable", GMEM_MOVEABLE, 0xCD},
    {"FixedZeroInit", GPTR, 0x00},
    {"MovableZeroInit", GHND, 0x00},
};

INSTANTIATE_TEST_SUITE_P(Heaps, FreshContents, ::testing::Combine(::testing::Values(kGlobal, kLocal), ::testing::ValuesIn(kFills)),
                         [](const auto &info) {
                             // Joins heap and case into one suffix, such as GlobalFixed. gtest
                             // needs these to be unique and free of spaces and punctuation, which
                             // limits what the name fields may hold.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// ---- sizes no heap gives ----

struct HugeCase {
    const char *name;
    UINT flags;
    SIZE_T bytes;
};

class TooBig : public MemoryTest, public ::testing::WithParamInterface<std::tuple<HeapCalls, HugeCase>> {};

TEST_P(TooBig, FailsAsOutOfMemory) {
    const auto &[h, c] = GetParam();
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.alloc(c.flags, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // A refused size must leave no entry behind, even for a movable request, where a handle exists
    // apart from its bytes.
    EXPECT_EQ(LiveBlocks(), 0u);
}

// Just over the limit is 2^30 + 1 = 1073741825 bytes. The others sit at the top of SIZE_T, where
// adding anything before the limit check could wrap: the largest value plus 1 is 0, and the
// largest less 15, plus 16, is 0 too. A wrapped size would look small and succeed.
const HugeCase kHuge[] = {
    {"FixedJustOverOneGiB", GMEM_FIXED, (SIZE_T{1} << 30) + 1},
    {"MovableJustOverOneGiB", GMEM_MOVEABLE, (SIZE_T{1} << 30) + 1},
    {"FixedLargest", GPTR, ~SIZE_T{0}},
    {"MovableLargest", GHND, ~SIZE_T{0}},
    {"MovableNearlyLargest", GMEM_MOVEABLE, ~SIZE_T{0} - 15},
};

INSTANTIATE_TEST_SUITE_P(Heaps, TooBig, ::testing::Combine(::testing::Values(kGlobal, kLocal), ::testing::ValuesIn(kHuge)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// ---- handles that are no live block of the heap ----

// What a case may leave alive around the bad handle: blocks to free after,
// and a stack buffer to point into.
struct Scene {
    // Each handle is stored with the free function of the heap it came from, since some cases keep
    // a block of the other heap alive.
    std::vector<std::pair<HANDLE, HANDLE (*)(HANDLE)>> keep;
    unsigned char *stack = nullptr;
};

struct BadCase {
    const char *name;
    // The handle is built while the test runs, because most cases need real blocks from the heap
    // under test. The lambdas capture nothing, which lets them convert to this plain function
    // pointer.
    HANDLE (*make)(const HeapCalls &h, Scene &scene);
};

// Returns the handle so the call can sit inside an expression: the true handle is recorded for
// freeing, and only the returned copy is then shifted or locked.
HANDLE Keep(Scene &s, HANDLE h, HANDLE (*free)(HANDLE)) {
    s.keep.emplace_back(h, free);
    return h;
}

const BadCase kBad[] = {
    {"FreedMovable",
     [](const HeapCalls &h, Scene &) {
         HANDLE m = h.alloc(GMEM_MOVEABLE, 32);
         h.free(m);
         return m;
     }},
    {"FreedLockedMovable",
     [](const HeapCalls &h, Scene &) {
         HANDLE m = h.alloc(GMEM_MOVEABLE, 32);
         h.lock(m);
         h.free(m);
         return m;
     }},
    {"FreedFixed",
     [](const HeapCalls &h, Scene &) {
         HANDLE f = h.alloc(GMEM_FIXED, 32);
         // The test allocates nothing after this, so the address cannot be handed out again and
         // become valid before it is tried.
         h.free(f);
         return f;
     }},
    // Low bits 3 and 4 are the handle tags of the two heaps.
    {"IntoFixedBlockBy3",
     [](const HeapCalls &h, Scene &s) {
         return HANDLE(static_cast<char *>(Keep(s, h.alloc(GMEM_FIXED, 64), h.free)) + 3);
     }},
    {"IntoFixedBlockBy4",
     [](const HeapCalls &h, Scene &s) {
         return HANDLE(static_cast<char *>(Keep(s, h.alloc(GMEM_FIXED, 64), h.free)) + 4);
     }},
    {"IntoMovableBlock",
     [](const HeapCalls &h, Scene &s) {
         // Lock gives the start of the 64 bytes and 16 more stays inside them, so this address
         // points at live memory yet is no handle.
         return HANDLE(static_cast<char *>(h.lock(Keep(s, h.alloc(GMEM_MOVEABLE, 64), h.free))) + 16);
     }},
    {"MovableBlockAddress",
     [](const HeapCalls &h, Scene &s) { return HANDLE(h.lock(Keep(s, h.alloc(GMEM_MOVEABLE, 64), h.free))); }},
    {"MovableHandleNextGeneration",
     [](const HeapCalls &h, Scene &s) {
         // Adding 16 changes the value from bit 4 upwards and leaves the low four bits, with the
         // heap's tag, as they were. The tag alone is therefore not enough for a handle to be
         // accepted.
         return HANDLE(reinterpret_cast<uintptr_t>(Keep(s, h.alloc(GMEM_MOVEABLE, 64), h.free)) + (1u << 4));
     }},
    {"MovableHandleNextSlot",
     [](const HeapCalls &h, Scene &s) {
         // Adding 1 << 15 = 32768 keeps all bits below bit 15, so the handle differs from a live
         // one only in its upper part.
         return HANDLE(reinterpret_cast<uintptr_t>(Keep(s, h.alloc(GMEM_MOVEABLE, 64), h.free)) + (1u << 15));
     }},
    {"OtherHeapMovable",
     [](const HeapCalls &h, Scene &s) { return Keep(s, h.other_alloc(GMEM_MOVEABLE, 64), h.other_free); }},
    {"OtherHeapFixed",
     [](const HeapCalls &h, Scene &s) { return Keep(s, h.other_alloc(GMEM_FIXED, 64), h.other_free); }},
    {"StackAddress", [](const HeapCalls &, Scene &s) { return HANDLE(s.stack); }},
    {"MadeUpNumber", [](const HeapCalls &, Scene &) { return HANDLE(uintptr_t{0x12345}); }},
    {"AllOnes", [](const HeapCalls &, Scene &) { return HANDLE(~uintptr_t{0}); }},
};

class BadHandle : public MemoryTest, public ::testing::WithParamInterface<std::tuple<HeapCalls, BadCase>> {};

TEST_P(BadHandle, IsRefusedAndNothingElseIsTouched) {
    const auto &[h, c] = GetParam();
    alignas(16) unsigned char on_stack[64] = {};
    Scene scene;
    // 16 bytes lie before the pointer and 48 from it onwards, all zero, so a write on either side
    // of it shows in the check below. The address is 16-byte aligned and cannot be turned down for
    // odd low bits.
    scene.stack = on_stack + 16;
    HANDLE bad = c.make(h, scene);
    // Counted after make, because the blocks it keeps alive belong to the baseline.
    const size_t blocks = LiveBlocks(), bytes = BytesInUse();

    SetLastError(NO_ERROR);
    // A failed free returns the handle it was given; null would mean success.
    EXPECT_EQ(h.free(bad), bad);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.lock(bad), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(NO_ERROR);
    // FALSE is also what a successful last unlock returns, so the error code is what proves the
    // refusal. The same goes for the size of 0 below, which an empty block reports too.
    EXPECT_EQ(h.unlock(bad), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.size(bad), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(NO_ERROR);
    EXPECT_EQ(h.flags(bad), h.invalid_handle);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Refusing it changed nothing: the same blocks are alive, and the
    // stack was left alone.
    EXPECT_EQ(LiveBlocks(), blocks);
    EXPECT_EQ(BytesInUse(), bytes);
    for (unsigned char b : on_stack) EXPECT_EQ(b, 0);
    // The kept blocks must still free normally, which shows that the bad handle did not disturb
    // its neighbours. Some are still locked, and free allows that.
    for (auto [handle, free] : scene.keep) EXPECT_EQ(free(handle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Heaps, BadHandle, ::testing::Combine(::testing::Values(kGlobal, kLocal), ::testing::ValuesIn(kBad)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// ---- GlobalHandle ----

TEST_F(MemoryTest, GlobalHandleFindsTheBlockOfAnAddress) {
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, 16);
    HGLOBAL f = GlobalAlloc(GMEM_FIXED, 16);
    HLOCAL l = LocalAlloc(LMEM_FIXED, 16);
    char *p = static_cast<char *>(GlobalLock(m));
    // The address of a movable block leads back to its handle, whereas a fixed block's address is
    // the handle and comes back unchanged.
    EXPECT_EQ(GlobalHandle(p), m);
    EXPECT_EQ(GlobalHandle(f), f);
    StartTrace();
    // One byte past the start, a live block of the local heap, and null: only the exact start of a
    // global block is accepted.
    const void *refused[] = {p + 1, l, nullptr};
    for (const void *address : refused) {
        SetLastError(NO_ERROR);
        EXPECT_EQ(GlobalHandle(address), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(GlobalHandle(p), m);
    // A refused address prints as invalid(...) with its number, null as plain NULL, and the start
    // of a movable block as address(...) around its handle.
    EXPECT_EQ(winshim::trace::TakeCaptured(), "GlobalHandle(invalid(" + Hex(p + 1) + ")) = NULL\n" +
                                                  "GlobalHandle(invalid(" + Hex(l) + ")) = NULL\n" +
                                                  "GlobalHandle(NULL) = NULL\n"
                                                  "GlobalHandle(address(hglobal(1))) = hglobal(1)\n");
    GlobalFree(m);
    GlobalFree(f);
    LocalFree(l);
}

// ---- trace ----

TEST_F(MemoryTest, TraceNumbersEachHeapOnItsOwn) {
    StartTrace();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 512);
    GlobalLock(g);
    GlobalUnlock(g);
    GlobalFree(g);
    HLOCAL l = LocalAlloc(LMEM_MOVEABLE, 2560);
    LocalLock(l);
    LocalFree(l);
    // Both heaps begin at 1, so an allocation in one does not shift the numbers in the other.
    EXPECT_EQ(winshim::trace::TakeCaptured(),
              "GlobalAlloc(GMEM_MOVEABLE, 512) = hglobal(1)\n"
              "GlobalLock(hglobal(1)) = address(hglobal(1))\n"
              "GlobalUnlock(hglobal(1)) = 0\n"
              "GlobalFree(hglobal(1)) = NULL\n"
              "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)\n"
              "LocalLock(hlocal(1)) = address(hlocal(1))\n"
              "LocalFree(hlocal(1)) = NULL\n");
}

TEST_P(EachHeap, TraceShowsEveryCallAndResult) {
    const HeapCalls &h = GetParam();
    StartTrace();
    HANDLE m = h.alloc(GHND, 2560);
    HANDLE f = h.alloc(GMEM_FIXED, 64);
    HANDLE d = h.alloc(GMEM_MOVEABLE, 0);
    // 2^31 bytes is over the limit. The failed call takes no number, so the next successful
    // allocation is hglobal(4).
    h.alloc(GMEM_MOVEABLE, SIZE_T{1} << 31);
    // 0x10000 has no flag name and is traced in hex after the known names. The movable bit is
    // absent, so the block is fixed.
    HANDLE odd = h.alloc(GMEM_ZEROINIT | 0x10000, 8);
    h.lock(m);
    h.lock(f);
    h.lock(d);
    h.size(m);
    h.flags(m);
    h.flags(d);
    h.unlock(m);
    // The count is already 0 here, yet the line equals the one before: the trace shows the result
    // and not the last error.
    h.unlock(m);
    h.free(f);
    // Once freed, f no longer maps to a numbered block, so this call and the two after it print
    // its raw address as invalid(...).
    h.free(f);
    h.flags(f);
    h.size(f);
    h.free(m);
    h.free(d);
    h.free(odd);
    h.free(nullptr);
    const std::string stale = "invalid(" + Hex(f) + ")";
    // The order of these lines is the order of the calls above, and the numbers follow the
    // successful allocations, so inserting a call means changing both.
    EXPECT_EQ(winshim::trace::TakeCaptured(),
              ForHeap(h, "GlobalAlloc(GMEM_MOVEABLE|GMEM_ZEROINIT, 2560) = hglobal(1)\n"
                         "GlobalAlloc(GMEM_FIXED, 64) = fixed(hglobal(2))\n"
                         "GlobalAlloc(GMEM_MOVEABLE, 0) = hglobal(3)\n"
                         "GlobalAlloc(GMEM_MOVEABLE, 2147483648) = NULL\n"
                         "GlobalAlloc(GMEM_ZEROINIT|0x10000, 8) = fixed(hglobal(4))\n"
                         "GlobalLock(hglobal(1)) = address(hglobal(1))\n"
                         "GlobalLock(fixed(hglobal(2))) = fixed(hglobal(2))\n"
                         "GlobalLock(hglobal(3)) = NULL\n"
                         "GlobalSize(hglobal(1)) = 2560\n"
                         "GlobalFlags(hglobal(1)) = 0x1\n"
                         "GlobalFlags(hglobal(3)) = GMEM_DISCARDED\n"
                         "GlobalUnlock(hglobal(1)) = 0\n"
                         "GlobalUnlock(hglobal(1)) = 0\n"
                         "GlobalFree(fixed(hglobal(2))) = NULL\n"
                         "GlobalFree(" + stale + ") = " + stale + "\n"
                         "GlobalFlags(" + stale + ") = GMEM_INVALID_HANDLE\n"
                         "GlobalSize(" + stale + ") = 0\n"
                         "GlobalFree(hglobal(1)) = NULL\n"
                         "GlobalFree(hglobal(3)) = NULL\n"
                         "GlobalFree(fixed(hglobal(4))) = NULL\n"
                         "GlobalFree(NULL) = NULL\n"));
}

// ---- injected failures ----

TEST_F(MemoryTest, GlobalAllocFaultFailsEveryCall) {
    // A rule with only a name makes every call to that function fail, with the error code that is
    // usual for it.
    winshim::faults::Configure({{.name = "GlobalAlloc"}});
    StartTrace();
    for (int i = 0; i < 3; ++i) {
        SetLastError(NO_ERROR);
        EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 512), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_EQ(LiveBlocks(), 0u);
    HLOCAL l = LocalAlloc(LMEM_FIXED, 8);  // the local heap has its own point
    EXPECT_NE(l, nullptr);
    LocalFree(l);
    EXPECT_EQ(winshim::trace::TakeCaptured(),
              "GlobalAlloc(GMEM_MOVEABLE, 512) = NULL\n"
              "GlobalAlloc(GMEM_MOVEABLE, 512) = NULL\n"
              "GlobalAlloc(GMEM_MOVEABLE, 512) = NULL\n"
              "LocalAlloc(LMEM_FIXED, 8) = fixed(hlocal(1))\n"
              "LocalFree(fixed(hlocal(1))) = NULL\n");
}

TEST_F(MemoryTest, LocalAllocFaultOnSecondCallOnly) {
    // Counting starts at 1, so first = 2 lets one call through, and every = false ends the rule
    // after that single failure.
    winshim::faults::Configure({{.name = "LocalAlloc", .first = 2, .every = false}});
    StartTrace();
    HLOCAL first = LocalAlloc(LHND, 16);
    SetLastError(NO_ERROR);
    HLOCAL second = LocalAlloc(LHND, 16);
    // Read before the third call, which could otherwise change the error. That call then gets
    // hlocal(2), since the failed one used no number.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    HLOCAL third = LocalAlloc(LHND, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    LocalFree(first);
    LocalFree(third);
    EXPECT_EQ(winshim::trace::TakeCaptured(),
              "LocalAlloc(LMEM_MOVEABLE|LMEM_ZEROINIT, 16) = hlocal(1)\n"
              "LocalAlloc(LMEM_MOVEABLE|LMEM_ZEROINIT, 16) = NULL\n"
              "LocalAlloc(LMEM_MOVEABLE|LMEM_ZEROINIT, 16) = hlocal(2)\n"
              "LocalFree(hlocal(1)) = NULL\n"
              "LocalFree(hlocal(2)) = NULL\n");
}

TEST_F(MemoryTest, FaultCodeBecomesTheLastError) {
    // The code field replaces the default ERROR_NOT_ENOUGH_MEMORY for an allocation fault.
    winshim::faults::Configure({{.name = "GlobalAlloc", .code = ERROR_OUTOFMEMORY}});
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
}

// A call made to fail on a live, once-locked movable block: its failure
// result and trace line, and the block exactly as it was.
struct FaultCase {
    const char *name;  // the fault point
    // Results come back as an integer so that pointers, BOOL, SIZE_T and UINT fit one signature.
    // Only the GlobalHandle entry uses address; the others take the handle.
    uintptr_t (*call)(HANDLE handle, void *address);
    bool returns_handle;  // else 0, or GMEM_INVALID_HANDLE for *Flags
    const char *line;
};

template <class R>
uintptr_t Bits(R r) {
    // This has to be if constexpr: static_cast from a pointer to an integer does not compile, so
    // the branch that does not fit R must be discarded.
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<uintptr_t>(r);
    } else {
        return static_cast<uintptr_t>(r);
    }
}

// The Flags entries XOR the result with the invalid-handle value, which turns their failure into 0
// like the rest. A normal answer of 1 would become 0x8001 and fail the comparison.
const FaultCase kFaults[] = {
    {"GlobalLock", [](HANDLE h, void *) { return Bits(GlobalLock(h)); }, false,
     "GlobalLock(hglobal(1)) = NULL"},
    {"GlobalUnlock", [](HANDLE h, void *) { return Bits(GlobalUnlock(h)); }, false,
     "GlobalUnlock(hglobal(1)) = 0"},
    {"GlobalFree", [](HANDLE h, void *) { return Bits(GlobalFree(h)); }, true,
     "GlobalFree(hglobal(1)) = hglobal(1)"},
    {"GlobalSize", [](HANDLE h, void *) { return Bits(GlobalSize(h)); }, false, "GlobalSize(hglobal(1)) = 0"},
    {"GlobalFlags", [](HANDLE h, void *) { return Bits(GlobalFlags(h) ^ GMEM_INVALID_HANDLE); }, false,
     "GlobalFlags(hglobal(1)) = GMEM_INVALID_HANDLE"},
    {"GlobalHandle", [](HANDLE, void *p) { return Bits(GlobalHandle(p)); }, false,
     "GlobalHandle(address(hglobal(1))) = NULL"},
    {"LocalLock", [](HANDLE h, void *) { return Bits(LocalLock(h)); }, false, "LocalLock(hlocal(1)) = NULL"},
    {"LocalUnlock", [](HANDLE h, void *) { return Bits(LocalUnlock(h)); }, false,
     "LocalUnlock(hlocal(1)) = 0"},
    {"LocalFree", [](HANDLE h, void *) { return Bits(LocalFree(h)); }, true,
     "LocalFree(hlocal(1)) = hlocal(1)"},
    {"LocalSize", [](HANDLE h, void *) { return Bits(LocalSize(h)); }, false, "LocalSize(hlocal(1)) = 0"},
    {"LocalFlags", [](HANDLE h, void *) { return Bits(LocalFlags(h) ^ LMEM_INVALID_HANDLE); }, false,
     "LocalFlags(hlocal(1)) = LMEM_INVALID_HANDLE"},
};

class InjectedFault : public MemoryTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, FailsWithTheCallsFailureResult) {
    const FaultCase &c = GetParam();
    // The first six letters of the fault point choose the heap, so an entry's name must begin with
    // Global for the global heap; anything else runs on the local one.
    const HeapCalls &h = std::strncmp(c.name, "Global", 6) == 0 ? kGlobal : kLocal;
    HANDLE m = h.alloc(GMEM_MOVEABLE, 32);
    void *p = h.lock(m);
    ASSERT_NE(p, nullptr);

    // Set only after the block is allocated and locked, so the fault hits the call under test and
    // not the setup.
    winshim::faults::Configure({{.name = c.name}});
    StartTrace();
    SetLastError(NO_ERROR);
    EXPECT_EQ(c.call(m, p), c.returns_handle ? Bits(m) : 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(winshim::trace::TakeCaptured(), std::string(c.line) + "\n");
    // The rule must go before the checks below, because they call flags, size, lock and free, one
    // of which may be the function made to fail.
    winshim::faults::Configure({});
    winshim::trace::SetMask(0);

    // Still one lock, so a failed unlock released nothing and a failed lock added nothing. The
    // checks that follow show that a failed free left the block alive at the same address.
    EXPECT_EQ(h.flags(m), 1u);
    EXPECT_EQ(h.size(m), 32u);
    EXPECT_EQ(h.lock(m), p);
    EXPECT_EQ(h.free(m), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- threads ----

TEST_F(MemoryTest, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_NOT_LOCKED);
    // Both start with values the checks would reject, so the test passes only if the thread really
    // stored what it read.
    DWORD seen_first = 1, seen_after = 0;
    std::thread other([&] {
        seen_first = GetLastError();
        SetLastError(ERROR_INVALID_HANDLE);
        seen_after = GetLastError();
    });
    // Joining first guarantees that the thread's writes to the two variables are finished before
    // they are read.
    other.join();
    EXPECT_EQ(seen_first, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(seen_after, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
}

// The block table itself, from two threads at once (the calls' fault counts
// and trace belong to the UI thread, so this goes below them).
TEST_F(MemoryTest, BlockTableTakesTwoThreads) {
    // Counts failures in the caller's own int, so the threads share no counter, and the checks are
    // made by the main thread after both joins. Odd rounds use movable blocks and even rounds
    // fixed ones.
    auto churn = [](winshim::memory::Heap &heap, unsigned char mark, int *bad) {
        for (int i = 0; i < 2000; ++i) {
            DWORD error = NO_ERROR;
            uintptr_t h = heap.Alloc(i % 2 ? GMEM_MOVEABLE : GMEM_FIXED, 24, &error);
            auto *p = static_cast<unsigned char *>(heap.Lock(h, &error));
            if (!p) {
                ++*bad;
                continue;
            }
            std::memset(p, mark, 24);
            heap.Unlock(h, &error);
            // If both threads were ever given the same block, the last byte could carry the other
            // thread's mark. The second lock is not undone, so movable blocks are freed while
            // locked.
            if (heap.HandleOf(p) != h || heap.Lock(h, &error) != p || p[23] != mark) ++*bad;
            if (!heap.Free(h)) ++*bad;
        }
    };
    int bad_a = 0, bad_b = 0;
    // std::ref is needed because std::thread copies its arguments, and both threads must work on
    // the one global heap. The marks differ so that mixed-up blocks can be told apart.
    std::thread a(churn, std::ref(winshim::memory::GlobalHeap()), 0xA1, &bad_a);
    std::thread b(churn, std::ref(winshim::memory::GlobalHeap()), 0xB2, &bad_b);
    a.join();
    b.join();
    EXPECT_EQ(bad_a, 0);
    EXPECT_EQ(bad_b, 0);
}

}  // namespace
