// Wave input through the calls the program makes: result codes, the flags
// of a block's life, recording paced by virtual time to the microsecond,
// the done bit crossing threads in real time, device loss, the sources,
// device 0's capabilities and their override, injected failures and the
// trace.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "winmm/caps.h"
#include "winmm/device.h"
#include "winmm/live_buffer.h"
#include "winmm/sources.h"
#include "tests/support/reset.h"
#include "tests/support/wave_format.h"

namespace {

namespace winmm = winshim::winmm;
namespace clk = winshim::clock;
namespace faults = winshim::faults;
namespace trace = winshim::trace;

// Test parameters print as their names.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    // The comma inside decltype drops this overload for a type without a `name` member and
    // otherwise gives the return type std::ostream &, so it doesn't compete with the printers of
    // other types.
    return os << c.name;
}
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    // GoogleTest takes letters, digits and underscores in a parameter name and wants each name in
    // a suite to be unique. Two cases whose names differ in punctuation alone would therefore
    // collide: "16-bit stereo" and "16 bit stereo" both become "16_bit_stereo".
    std::string s = info.param.name;
    for (char &c : s) {
        // The cast keeps a char with its high bit set from reaching isalnum as a negative number,
        // for which isalnum has no defined result.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

using test_support::Pcm;

// What the program opens: 8-bit mono at 11,025 samples a second.
const WAVEFORMATEX kProgramFormat = Pcm(1, 8, 11025);
// With 64-bit pointers this is 48. The tables below accept that size and 32, and refuse sizes
// around and between them such as 31, 33, 40 and 49.
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
// What the program passes: the header's size where pointers are 32 bits.
constexpr UINT kNarrowHeaderSize = 32;

// The program's view of the done bit: an acquire load of dwFlags.
DWORD Flags(WAVEHDR &h) { return test_support::AcquireFlags(h); }

// A recording block: its bytes (filled with 0xEE so that untouched bytes
// show) and its header.
struct Block {
    // The header starts zeroed, so dwFlags has no bit set and the block counts as unprepared.
    // lpData points into `bytes`, so the vector must not be resized after this.
    explicit Block(DWORD length) : bytes(length, 0xEE) {
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = length;
    }
    // A copied header would point at the other block's bytes, and the device works on a queued
    // header by its address. Deleting the copy also leaves the block without a move, which is why
    // the tests keep blocks in a std::deque and build them in place.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // These are plain, unsynchronised accesses. In the real-time tests, fields the device writes
    // are read through this after Done() has returned true.
    WAVEHDR *operator->() { return &header; }
    // The acquire load pairs with the device's release store of the flag: once this returns true,
    // the bytes and dwBytesRecorded written before that store can be read without a lock.
    bool Done() { return (Flags(header) & WHDR_DONE) != 0; }
    // Copies just the part the device says it filled. After a reset 20 ms into a 512-byte block at
    // the program's format, that is 220 bytes and not the 0xEE filling behind them.
    std::vector<uint8_t> Recorded() const {
        return {bytes.begin(), bytes.begin() + header.dwBytesRecorded};
    }

    // Declared before the header and never resized, so that lpData stays valid for the life of the
    // block.
    std::vector<uint8_t> bytes;
    // dwFlags is loaded as one atomic word. Aligning the header to 8 puts that field on a 4-byte
    // boundary even if the structure itself is declared packed.
    alignas(8) WAVEHDR header{};
};

// A xorshift generator: the same seed gives the same bytes on every run, so a failure repeats, and
// a block recorded from the wrong place in the file won't match its expected slice.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    // The state must not be 0, because the shifts below would then yield zeros for ever. None of
    // the small seeds the tests use leads to it.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top 8 bits of the 32-bit state for each byte.
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// The caller must keep from + n within v.size(), as there is no check. The tests size their files
// to cover every slice they ask for.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
    return {v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(from + n)};
}

// A source the test drives by hand: live (the test delivers) or paced
// (bytes 0x55), opening with a chosen result.
class TestSource : public winmm::Source {
public:
    // The result given here is what waveInOpen is expected to hand on. The default lets the open
    // succeed.
    explicit TestSource(bool paced, MMRESULT open_result = MMSYSERR_NOERROR)
        : paced_(paced), open_result_(open_result) {}
    winmm::Caps Capabilities() override { return {"Test source", 2, 0xFFF, 0x0100}; }
    bool Supports(const WAVEFORMATEX &) override { return true; }
    // The sink is kept on success alone, so after a refused open sink() is still null.
    MMRESULT Open(const WAVEFORMATEX &, winmm::Sink *sink) override {
        if (open_result_ == MMSYSERR_NOERROR) sink_ = sink;
        return open_result_;
    }
    // From here on sink() returns null, so a thread that delivers must have finished before the
    // device is closed.
    void Close() override { sink_ = nullptr; }
    bool Paced() const override { return paced_; }
    // Fills the whole request each time, so a paced test source doesn't run dry as a file of raw
    // blocks does.
    size_t Produce(uint8_t *out, size_t count) override {
        std::memset(out, 0x55, count);
        return count;
    }
    // Non-null between a successful Open and Close. Tests therefore fetch it after opening the
    // device, not after installing the source.
    winmm::Sink *sink() const { return sink_; }

private:
    bool paced_;
    MMRESULT open_result_;
    winmm::Sink *sink_ = nullptr;
};

// Every test starts in virtual time at 0 with the demo signal behind device
// 0, no rules, no trace and no override; whatever it leaves open is closed.
class WaveIn : public ::testing::Test {
protected:
    // Clearing first means a test doesn't inherit a clock, source, rule or trace from an earlier
    // one. Tests that want real time or another source switch after this and before they open the
    // device, since installing a source closes an open one.
    void SetUp() override {
        Clean();
        clk::UseVirtual();
        winmm::InstallSource(winmm::MakeDemoSource());
    }
    void TearDown() override { Clean(); }
    static void Clean() { testing_reset::ResetAllForTests(); }
    // Called at the point where the expected text begins, so calls made earlier in the test stay
    // out of it. The mask limits the capture to the wave functions.
    static void StartTrace() {
        trace::SetMask(trace::WINMM);
        trace::Capture(true);
    }
    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. If the open
    // fails the caller gets a null handle, and its next calls report the failure as well.
    static HWAVEIN Open(const WAVEFORMATEX &format = kProgramFormat) {
        HWAVEIN h = nullptr;
        EXPECT_EQ(waveInOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return h;
    }
    // The prepared bit survives a block's coming back done, so a second Queue of the same block
    // skips the preparation and just adds it. A failing ASSERT here leaves this helper, not the
    // calling test.
    static void Queue(HWAVEIN h, Block &b) {
        if (!(b->dwFlags & WHDR_PREPARED)) {
            ASSERT_EQ(waveInPrepareHeader(h, &b.header, kHeaderSize), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveInAddBuffer(h, &b.header, kHeaderSize), MMSYSERR_NOERROR);
    }
    template <class S>
    static S *Install(std::unique_ptr<S> source) {
        // The pointer has to be taken before the move, which leaves `source` empty. Ownership goes
        // with the move, so the test may use the returned pointer but must not delete it.
        S *raw = source.get();
        winmm::InstallSource(std::move(source));
        return raw;
    }
};

// ---------------------------------------------------------------------------
// Opening

struct OpenCase {
    // One row of the table: the arguments of one waveInOpen and the code it must return.
    const char *name;
    UINT device;
    WAVEFORMATEX format;
    DWORD flags;
    MMRESULT result;
};

// Starts from the valid program format and applies one change without recomputing the derived
// fields. That is how the table gets formats that contradict themselves, such as 11026 average
// bytes where 11025 × 1 is right.
template <class F>
WAVEFORMATEX Changed(F change) {
    WAVEFORMATEX f = kProgramFormat;
    change(f);
    return f;
}

class WaveInOpen : public WaveIn, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(WaveInOpen, Result) {
    const OpenCase &c = GetParam();
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, c.device, &c.format, 0, 0, c.flags), c.result);
    // A successful query opens nothing and must leave the handle null, so it is checked in the
    // same branch as the refusals.
    if (c.result == MMSYSERR_NOERROR && !(c.flags & WAVE_FORMAT_QUERY)) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    } else {
        EXPECT_EQ(h, nullptr);
        // Device 0 can be open once at a time and a second open gives MMSYSERR_ALLOCATED. Opening
        // it here therefore fails if the refused call or the query left it open.
        h = Open();  // nothing was left open
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
}

// The rows pin the limits from both sides where they matter: 384000 passes and 384001 doesn't. In
// "block align 2 for 8-bit mono" the average of 22050 agrees with the wrong alignment (11025 × 2),
// so the row passes only if the alignment itself is compared with channels × bits / 8, which is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInOpen,
    ::testing::Values(
        OpenCase{"program format", 0, kProgramFormat, CALLBACK_NULL, MMSYSERR_NOERROR},
        OpenCase{"16-bit stereo 44100", 0, Pcm(2, 16, 44100), CALLBACK_NULL, MMSYSERR_NOERROR},
        OpenCase{"16-bit mono 8000", 0, Pcm(1, 16, 8000), CALLBACK_NULL, MMSYSERR_NOERROR},
        OpenCase{"8-bit stereo 384000", 0, Pcm(2, 8, 384000), CALLBACK_NULL, MMSYSERR_NOERROR},
        OpenCase{"wave mapper", WAVE_MAPPER, kProgramFormat, CALLBACK_NULL, MMSYSERR_NOERROR},
        OpenCase{"allow sync", 0, kProgramFormat, WAVE_ALLOWSYNC, MMSYSERR_NOERROR},
        OpenCase{"query", 0, kProgramFormat, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
        OpenCase{"query bad format", 0, Pcm(3, 8, 11025), WAVE_FORMAT_QUERY, WAVERR_BADFORMAT},
        OpenCase{"float tag", 0, Changed([](WAVEFORMATEX &f) { f.wFormatTag = 3; }), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"extensible tag", 0, Changed([](WAVEFORMATEX &f) { f.wFormatTag = 0xFFFE; }), CALLBACK_NULL,
                 WAVERR_BADFORMAT},
        OpenCase{"no channels", 0, Pcm(0, 8, 11025), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"3 channels", 0, Pcm(3, 8, 11025), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"12 bits", 0, Changed([](WAVEFORMATEX &f) { f.wBitsPerSample = 12; }), CALLBACK_NULL,
                 WAVERR_BADFORMAT},
        OpenCase{"24 bits", 0, Pcm(1, 24, 11025), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"block align 2 for 8-bit mono", 0,
                 Changed([](WAVEFORMATEX &f) { f.nBlockAlign = 2, f.nAvgBytesPerSec = 22050; }), CALLBACK_NULL,
                 WAVERR_BADFORMAT},
        OpenCase{"average bytes off by one", 0, Changed([](WAVEFORMATEX &f) { f.nAvgBytesPerSec = 11026; }),
                 CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"rate 0", 0, Pcm(1, 8, 0), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"rate 999", 0, Pcm(1, 8, 999), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"rate 384001", 0, Pcm(1, 8, 384001), CALLBACK_NULL, WAVERR_BADFORMAT},
        OpenCase{"device 1", 1, kProgramFormat, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        OpenCase{"device 2 query", 2, kProgramFormat, WAVE_FORMAT_QUERY, MMSYSERR_BADDEVICEID},
        OpenCase{"window callback", 0, kProgramFormat, CALLBACK_WINDOW, MMSYSERR_INVALFLAG},
        OpenCase{"thread callback", 0, kProgramFormat, CALLBACK_THREAD, MMSYSERR_INVALFLAG},
        OpenCase{"function callback", 0, kProgramFormat, CALLBACK_FUNCTION, MMSYSERR_INVALFLAG},
        OpenCase{"event callback", 0, kProgramFormat, CALLBACK_EVENT, MMSYSERR_INVALFLAG},
        OpenCase{"unknown flag", 0, kProgramFormat, 0x100, MMSYSERR_INVALFLAG}),
    CaseName<OpenCase>);

// The program passes a 16-byte PCMWAVEFORMAT where a WAVEFORMATEX is
// declared: nothing past it may be read (AddressSanitizer watches the end).
TEST_F(WaveIn, OpenReadsNoMoreThanAPcmFormat) {
    // A heap block of exactly 16 bytes, so that a read of cbSize, which follows these fields in a
    // WAVEFORMATEX, falls outside the allocation.
    auto bytes = std::make_unique<unsigned char[]>(sizeof(PCMWAVEFORMAT));
    // In order: the tag, one channel, 11025 samples and 11025 bytes a second, block alignment 1,
    // then 8 bits per sample. These are the values of the program's format.
    PCMWAVEFORMAT pcm{{WAVE_FORMAT_PCM, 1, 11025, 11025, 1}, 8};
    std::memcpy(bytes.get(), &pcm, sizeof pcm);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 0, reinterpret_cast<LPCWAVEFORMATEX>(bytes.get()), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, OpenRefusals) {
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(nullptr, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // A query has no handle to return, so a null handle pointer is accepted here although the same
    // call without the flag is refused just above.
    EXPECT_EQ(waveInOpen(nullptr, 0, &kProgramFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);

    h = Open();
    HWAVEIN second = nullptr;
    // The second open must fail without touching `second` and without disturbing the first handle,
    // which still closes normally below.
    EXPECT_EQ(waveInOpen(&second, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);

    // A closed handle stays refused when the device opens again.
    HWAVEIN again = Open();
    // The same device gets a new handle value at each open. If the value were reused, a program
    // holding the old handle would silently drive the new recording.
    EXPECT_NE(again, h);
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(again), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, SourceRefusingToOpenGivesItsCode) {
    Install(std::make_unique<TestSource>(false, MMSYSERR_ALLOCATED));
    HWAVEIN h = nullptr;
    // The source's own code must come through unchanged. The device counts as not opened and the
    // handle isn't written.
    EXPECT_EQ(waveInOpen(&h, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
}

TEST_F(WaveIn, InstallingASourceClosesTheDevice) {
    HWAVEIN h = Open();
    Block b(512);
    Queue(h, b);
    winmm::InstallSource(winmm::MakeDemoSource());
    // The handle died with the old source even though a block was still queued on it, a state in
    // which waveInClose would have refused. The open after this shows that device 0 is free again.
    EXPECT_EQ(waveInReset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(Open()), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------
// Headers and the queue

struct CallCase {
    // One row: a call, or a chain of calls, made on a freshly opened device with a 512-byte block,
    // and the code it must end with.
    const char *name;
    std::function<MMRESULT(HWAVEIN, Block &)> call;
    MMRESULT result;
};

// This and the helpers after it share the signature of CallCase::call, so they can stand in the
// table alone or be chained by InOrder.
MMRESULT Prepare(HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, kHeaderSize); }
MMRESULT Unprepare(HWAVEIN h, Block &b) { return waveInUnprepareHeader(h, &b.header, kHeaderSize); }
MMRESULT Add(HWAVEIN h, Block &b) { return waveInAddBuffer(h, &b.header, kHeaderSize); }

// Runs the steps in order; the first that fails is the result.
template <class... Steps>
std::function<MMRESULT(HWAVEIN, Block &)> InOrder(Steps... steps) {
    // The steps are captured by copy, so the returned function owns them. The fold runs left to
    // right and stops calling steps once r is an error: in InOrder(Prepare, Add, Add) the first
    // two return 0 and the second Add supplies WAVERR_STILLPLAYING.
    return [=](HWAVEIN h, Block &b) {
        MMRESULT r = MMSYSERR_NOERROR;
        ((r == MMSYSERR_NOERROR ? (r = steps(h, b)) : r), ...);
        return r;
    };
}

MMRESULT Start(HWAVEIN h, Block &) { return waveInStart(h); }
MMRESULT Stop(HWAVEIN h, Block &) { return waveInStop(h); }
MMRESULT Reset(HWAVEIN h, Block &) { return waveInReset(h); }
MMRESULT Close(HWAVEIN h, Block &) { return waveInClose(h); }
// One virtual second is far more than the 46,440 microseconds that 512 bytes take at 11,025 bytes
// a second, so the queued block is done when this returns.
MMRESULT RecordOneBlock(HWAVEIN, Block &) {
    clk::Advance(1000000);
    return MMSYSERR_NOERROR;
}

class WaveInCall : public WaveIn, public ::testing::WithParamInterface<CallCase> {};

// Some chains leave the device open or a block queued on it. The fixture's TearDown clears that
// away, so the cases don't have to.
TEST_P(WaveInCall, Result) {
    HWAVEIN h = Open();
    Block b(512);
    EXPECT_EQ(GetParam().call(h, b), GetParam().result);
}

// Add checks the header anew instead of relying on the earlier prepare, as "add emptied after
// prepare" shows. In "close queued and stopped" no virtual time passes between start and stop, so
// the block holds no bytes, stays queued, and the close is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInCall,
    ::testing::Values(
        CallCase{"prepare", Prepare, MMSYSERR_NOERROR},
        CallCase{"prepare twice", InOrder(Prepare, Prepare), MMSYSERR_NOERROR},
        CallCase{"prepare size 31", [](HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, 31); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare size 32", [](HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, 32); },
                 MMSYSERR_NOERROR},
        CallCase{"prepare size 40", [](HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, 40); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare size 49", [](HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, 49); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare size 0", [](HWAVEIN h, Block &b) { return waveInPrepareHeader(h, &b.header, 0); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare null header", [](HWAVEIN h, Block &) { return waveInPrepareHeader(h, nullptr, kHeaderSize); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare null data", [](HWAVEIN h, Block &b) { b->lpData = nullptr; return Prepare(h, b); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare zero length", [](HWAVEIN h, Block &b) { b->dwBufferLength = 0; return Prepare(h, b); },
                 MMSYSERR_INVALPARAM},
        CallCase{"prepare queued", InOrder(Prepare, Add, Prepare), WAVERR_STILLPLAYING},
        CallCase{"unprepare", InOrder(Prepare, Unprepare), MMSYSERR_NOERROR},
        CallCase{"unprepare never prepared", Unprepare, MMSYSERR_NOERROR},
        CallCase{"unprepare size 33",
                 InOrder(Prepare, [](HWAVEIN h, Block &b) { return waveInUnprepareHeader(h, &b.header, 33); }),
                 MMSYSERR_INVALPARAM},
        CallCase{"unprepare null header",
                 [](HWAVEIN h, Block &) { return waveInUnprepareHeader(h, nullptr, kHeaderSize); }, MMSYSERR_INVALPARAM},
        CallCase{"unprepare queued", InOrder(Prepare, Add, Unprepare), WAVERR_STILLPLAYING},
        CallCase{"unprepare queued and started", InOrder(Prepare, Add, Start, Unprepare), WAVERR_STILLPLAYING},
        CallCase{"unprepare done", InOrder(Prepare, Add, Start, RecordOneBlock, Unprepare), MMSYSERR_NOERROR},
        CallCase{"unprepare after reset", InOrder(Prepare, Add, Start, Reset, Unprepare), MMSYSERR_NOERROR},
        CallCase{"add unprepared", Add, WAVERR_UNPREPARED},
        CallCase{"add after unprepare", InOrder(Prepare, Unprepare, Add), WAVERR_UNPREPARED},
        CallCase{"add twice", InOrder(Prepare, Add, Add), WAVERR_STILLPLAYING},
        CallCase{"add size 32",
                 InOrder(Prepare, [](HWAVEIN h, Block &b) { return waveInAddBuffer(h, &b.header, 32); }),
                 MMSYSERR_NOERROR},
        CallCase{"unprepare size 32",
                 InOrder(Prepare, [](HWAVEIN h, Block &b) { return waveInUnprepareHeader(h, &b.header, 32); }),
                 MMSYSERR_NOERROR},
        CallCase{"add size 16",
                 InOrder(Prepare, [](HWAVEIN h, Block &b) { return waveInAddBuffer(h, &b.header, 16); }),
                 MMSYSERR_INVALPARAM},
        CallCase{"add null header", [](HWAVEIN h, Block &) { return waveInAddBuffer(h, nullptr, kHeaderSize); },
                 MMSYSERR_INVALPARAM},
        CallCase{"add emptied after prepare",
                 InOrder(Prepare, [](HWAVEIN h, Block &b) { b->dwBufferLength = 0; return Add(h, b); }),
                 MMSYSERR_INVALPARAM},
        CallCase{"add again when done", InOrder(Prepare, Add, Start, RecordOneBlock, Add), MMSYSERR_NOERROR},
        CallCase{"add again after reset", InOrder(Prepare, Add, Reset, Add), MMSYSERR_NOERROR},
        CallCase{"start with nothing queued", Start, MMSYSERR_NOERROR},
        CallCase{"start twice", InOrder(Prepare, Add, Start, Start), MMSYSERR_NOERROR},
        CallCase{"stop before start", Stop, MMSYSERR_NOERROR},
        CallCase{"stop twice", InOrder(Start, Stop, Stop), MMSYSERR_NOERROR},
        CallCase{"reset before start", Reset, MMSYSERR_NOERROR},
        CallCase{"close", Close, MMSYSERR_NOERROR},
        CallCase{"close queued", InOrder(Prepare, Add, Close), WAVERR_STILLPLAYING},
        CallCase{"close queued and stopped", InOrder(Prepare, Add, Start, Stop, Close), WAVERR_STILLPLAYING},
        CallCase{"close after reset", InOrder(Prepare, Add, Start, Reset, Close), MMSYSERR_NOERROR},
        CallCase{"close when done", InOrder(Prepare, Add, Start, RecordOneBlock, Close), MMSYSERR_NOERROR}),
    CaseName<CallCase>);

struct HandleCall {
    // The names of both halves are joined into the test's name, so each half's names must be
    // unique within its own list.
    const char *name;
    MMRESULT (*call)(HWAVEIN, WAVEHDR *);
};
struct BadHandle {
    const char *name;
    HWAVEIN (*make)();  // a handle that is not an open device
};

// Combined, seven calls and four bad handles give 28 tests.
class WaveInBadHandle : public WaveIn, public ::testing::WithParamInterface<std::tuple<HandleCall, BadHandle>> {};

TEST_P(WaveInBadHandle, IsRefused) {
    auto [call, bad] = GetParam();
    // The bad handle is made before the live device is opened: ClosedHandle opens and closes
    // device 0 itself, which would fail with the device already in use.
    HWAVEIN h = bad.make();
    HWAVEIN live = Open();  // an open device the bad handle must not reach
    Block b(512);
    // The header is prepared through the good handle, so nothing but the bad handle can be the
    // reason for the refusal.
    ASSERT_EQ(waveInPrepareHeader(live, &b.header, kHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(call.call(h, &b.header), MMSYSERR_INVALHANDLE);
    // A refused call must leave the header as it was: "add" must not set the queued bit and
    // "unprepare" must not clear the prepared one.
    EXPECT_EQ(b->dwFlags, static_cast<DWORD>(WHDR_PREPARED));
    // The close succeeds only with an empty queue, so it also shows that the refused "add" didn't
    // put the block on the live device.
    EXPECT_EQ(waveInClose(live), MMSYSERR_NOERROR);
}

// A free function, since the table stores a plain function pointer and the fixture's Open is a
// protected member. The value it returns was a real handle until the close.
HWAVEIN ClosedHandle() {
    HWAVEIN h = nullptr;
    WAVEFORMATEX f = kProgramFormat;
    EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInBadHandle,
    ::testing::Combine(
        ::testing::Values(HandleCall{"close", [](HWAVEIN h, WAVEHDR *) { return waveInClose(h); }},
                          HandleCall{"prepare", [](HWAVEIN h, WAVEHDR *w) { return waveInPrepareHeader(h, w, kHeaderSize); }},
                          HandleCall{"unprepare", [](HWAVEIN h, WAVEHDR *w) { return waveInUnprepareHeader(h, w, kHeaderSize); }},
                          HandleCall{"add", [](HWAVEIN h, WAVEHDR *w) { return waveInAddBuffer(h, w, kHeaderSize); }},
                          HandleCall{"start", [](HWAVEIN h, WAVEHDR *) { return waveInStart(h); }},
                          HandleCall{"stop", [](HWAVEIN h, WAVEHDR *) { return waveInStop(h); }},
                          HandleCall{"reset", [](HWAVEIN h, WAVEHDR *) { return waveInReset(h); }}),
        ::testing::Values(BadHandle{"null", [] { return HWAVEIN{}; }},
                          BadHandle{"made up", [] { return reinterpret_cast<HWAVEIN>(uintptr_t{0x12345}); }},
                          BadHandle{"another kind", [] { return reinterpret_cast<HWAVEIN>(uintptr_t{(1u << 15) | (1u << 4) | 3u}); }},
                          BadHandle{"closed", ClosedHandle})),
    [](const auto &info) {
        // Builds names such as "close_made_up". CaseName expects a TestParamInfo, so the handle
        // half is wrapped in one; the index 0 is a filler that CaseName doesn't read.
        return std::string(std::get<0>(info.param).name) + "_" +
               CaseName(::testing::TestParamInfo<BadHandle>(std::get<1>(info.param), 0));
    });

TEST_F(WaveIn, FlagsThroughABlocksLife) {
    HWAVEIN h = Open();
    Block b(512);
    b->dwFlags = 0;
    ASSERT_EQ(Prepare(h, b), MMSYSERR_NOERROR);
    EXPECT_EQ(Flags(b.header), static_cast<DWORD>(WHDR_PREPARED));

    // Sets the header up with a stale done bit and a stale count. Add has to clear both, otherwise
    // a program that polls the done bit would take the block for finished before anything was
    // recorded.
    b->dwFlags |= WHDR_DONE;  // as a block handed back before
    b->dwBytesRecorded = 77;
    ASSERT_EQ(Add(h, b), MMSYSERR_NOERROR);
    EXPECT_EQ(Flags(b.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE));
    EXPECT_EQ(b->dwBytesRecorded, 0u);

    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(1000000);
    EXPECT_EQ(Flags(b.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
    EXPECT_EQ(b->dwBytesRecorded, 512u);
    // A recorded sample that happened to be 0xEE would fail this too, so the check leans on the
    // demo signal's starting the same way in every run.
    EXPECT_EQ(std::count(b.bytes.begin(), b.bytes.end(), 0xEE), 0) << "every byte recorded";

    ASSERT_EQ(Unprepare(h, b), MMSYSERR_NOERROR);
    // Unprepare clears the prepared bit and leaves the done bit, so the flags don't go back to 0.
    EXPECT_EQ(Flags(b.header), static_cast<DWORD>(WHDR_DONE));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// 11,025 bytes a second: 20 ms hold 220 of them.
TEST_F(WaveIn, ResetHandsBackEveryBlockWithWhatItRecorded) {
    HWAVEIN h = Open();
    Block first(512), second(512), third(512);
    for (Block *b : {&first, &second, &third}) Queue(h, *b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // 20,000 microseconds at 11,025 bytes a second are 220.5 bytes, and only whole bytes count as
    // recorded: 220.
    clk::Advance(20000);
    EXPECT_FALSE(first.Done());
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    // The blocks fill in the order they were queued, so the first has the 220 bytes and the others
    // come back done but empty.
    const DWORD expected[] = {220, 0, 0};
    int i = 0;
    for (Block *b : {&first, &second, &third}) {
        EXPECT_EQ(Flags(b->header), static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
        EXPECT_EQ(b->header.dwBytesRecorded, expected[i++]);
    }
    EXPECT_EQ(std::count(first.bytes.begin(), first.bytes.begin() + 220, 0xEE), 0);
    // All 292 bytes behind the recorded part still have their filling, so the device writes
    // nothing beyond the count it reports.
    EXPECT_EQ(std::count(first.bytes.begin() + 220, first.bytes.end(), 0xEE), 512 - 220);
    // Reset stopped the device: nothing more is recorded into a new block
    // until it starts again.
    Queue(h, first);
    // The block is queued but the device is stopped. However much time goes by, it must stay
    // empty.
    clk::Advance(1000000);
    EXPECT_FALSE(first.Done());
    EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // 512 bytes take 46,440 microseconds from the start call. The second that passed while the
    // device was stopped shortens nothing.
    clk::Advance(46440);
    EXPECT_TRUE(first.Done());
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Stopping hands back the block being recorded with what it holds, as the
// platform does; blocks not begun stay queued, and recording goes on into
// them after the next start.
TEST_F(WaveIn, StopHandsBackThePartBlockAndKeepsTheRest) {
    auto bytes = RandomBytes(2048, 1);
    // Raw blocks hand out a known file in order, so the test can tell exactly which bytes landed
    // in which block.
    Install(winmm::MakeBlocksSource(bytes));
    HWAVEIN h = Open();
    Block first(512), second(512);
    Queue(h, first);
    Queue(h, second);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(20000);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(Flags(first.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
    // 220.5 bytes were due when the device stopped and 220 were recorded. The second block later
    // begins at byte 220, so the stop neither loses nor repeats a byte.
    EXPECT_EQ(first.Recorded(), Slice(bytes, 0, 220));
    EXPECT_EQ(Flags(second.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE));

    clk::Advance(1000000);  // stopped: nothing recorded
    // A second stop has no part-filled block to hand back, and it must not hand back the untouched
    // one instead.
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(second.Done()) << "an untouched block stays queued";
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(46440);
    EXPECT_TRUE(second.Done());
    // The time spent stopped takes nothing from the file: this block continues right behind the
    // first, with bytes 220 to 731.
    EXPECT_EQ(second.Recorded(), Slice(bytes, 220, 512));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------
// Pacing by virtual time

struct PacingCase {
    // One row: a format, a block size and the time that block takes. For 300 bytes at 44,100 bytes
    // a second it is 6802.7 microseconds, rounded up to 6803, since at 6802 the last byte isn't
    // due yet.
    const char *name;
    WAVEFORMATEX format;
    DWORD block;
    uint64_t duration_us;  // block / nAvgBytesPerSec, rounded up to the microsecond
};

class WaveInPacing : public WaveIn, public ::testing::WithParamInterface<PacingCase> {};

// The program's way: one block, handed back to the device as soon as it
// comes back done.  Each recording takes the file's next bytes and lasts
// exactly as long as they do at the opened rate; a last part block never
// completes.
TEST_P(WaveInPacing, BlocksTakeTheFileBlockAfterBlock) {
    const PacingCase &c = GetParam();
    constexpr int kWhole = 4;
    // Four whole blocks and a half. For the program's format that is 4 × 512 + 256 = 2304 bytes,
    // and the last 256 can't complete a block.
    auto bytes = RandomBytes(kWhole * c.block + c.block / 2, 7);
    Install(winmm::MakeBlocksSource(bytes));
    HWAVEIN h = Open(c.format);
    Block b(c.block);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    for (int k = 0; k < kWhole; ++k) {
        // Stops one microsecond short. At 46,439 microseconds 511.99 bytes are due, so the 512th
        // is still missing and the block must not be done.
        clk::Advance(c.duration_us - 1);
        EXPECT_FALSE(b.Done()) << "block " << k << " a microsecond early";
        clk::Advance(1);
        ASSERT_TRUE(b.Done()) << "block " << k << " on time";
        // Queue resets the count and the recording overwrites the bytes, so the contents have to
        // be compared before the block goes back.
        EXPECT_EQ(b.Recorded(), Slice(bytes, k * c.block, c.block)) << "block " << k;
        // Queued at the moment the last block ended and onto an empty queue, so timing starts
        // afresh for each block. Four blocks of 300 bytes thus end at 4 × 6803 = 27,212
        // microseconds, where one unbroken schedule would end them at 27,211.
        Queue(h, b);
        // The device is still running, and starting it again is accepted without effect on the
        // block just queued.
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    }
    // A whole minute brings only the remaining half block. The device must neither complete the
    // block with invented bytes nor hand it back early.
    clk::Advance(60 * 1000000ull);
    EXPECT_FALSE(b.Done()) << "the file is used up";
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    // The reset is what gives the unfinished block back, with the file's last half block in it.
    EXPECT_EQ(b.Recorded(), Slice(bytes, kWhole * c.block, c.block / 2));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveInPacing,
                         ::testing::Values(PacingCase{"program format", kProgramFormat, 512, 46440},
                                           PacingCase{"16-bit stereo 44100", Pcm(2, 16, 44100), 1024, 5805},
                                           PacingCase{"8-bit stereo 22050", Pcm(2, 8, 22050), 300, 6803},
                                           PacingCase{"16-bit mono 8000", Pcm(1, 16, 8000), 1600, 100000}),
                         CaseName<PacingCase>);

// With blocks always queued the device records without a gap, and block k
// is done at the first microsecond by which k blocks of bytes are due: after
// 2000 blocks (over 90 s) still to the microsecond.
TEST_F(WaveIn, BlocksQueuedBackToBackNeverDrift) {
    auto bytes = RandomBytes(2000 * 512, 3);
    Install(winmm::MakeBlocksSource(bytes));
    HWAVEIN h = Open();
    // A deque builds each block in place and doesn't move the earlier ones when it grows. The
    // queued headers must keep their addresses.
    std::deque<Block> blocks;
    for (int i = 0; i < 2; ++i) Queue(h, blocks.emplace_back(512));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    uint64_t now = 0;
    for (uint64_t k = 1; k <= 2000; ++k) {
        // Adding 11024 before the division rounds up. Block 1 is due at 46,440 microseconds and
        // block 2000 at 92,879,819, which is 181 earlier than 2000 × 46,440; a device that rounded
        // each block on its own would fail here.
        const uint64_t due = (k * 512 * 1000000 + 11024) / 11025;
        // The two blocks take turns: odd k is the first and even k the second.
        Block &b = blocks[(k - 1) % 2];
        // `now` is the previous due time, so this moves the clock to one microsecond before block
        // k is due.
        clk::Advance(due - 1 - now);
        ASSERT_FALSE(b.Done()) << "block " << k;
        clk::Advance(1);
        now = due;
        ASSERT_TRUE(b.Done()) << "block " << k;
        ASSERT_EQ(b.Recorded(), Slice(bytes, (k - 1) * 512, 512)) << "block " << k;
        // The block queued here becomes block k + 2. The other one is still queued and recording,
        // so there is no gap. Nothing is queued for blocks 2001 and 2002, which leaves the queue
        // empty for the close below.
        if (k + 2 <= 2000) Queue(h, b);
    }
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// ---------------------------------------------------------------------------
// Channel order

// A stereo WAV of 16-bit frames, a loud constant on the left and a quiet one
// on the right, written here byte by byte.
std::string LoudLeftWav(const std::string &name, uint32_t rate, uint32_t frames) {
    std::vector<uint8_t> b;
    // WAV numbers are little-endian, so the low byte goes first here and the low half goes first
    // in put32.
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto id = [&](const char *s) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s[i]));
    };
    id("RIFF");
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's header and then the frames, so 36 plus 4 bytes a frame.
    put32(36 + frames * 4);
    id("WAVE");
    id("fmt ");
    // A plain PCM format chunk has 16 bytes: tag 1, two channels, the rate, rate × 4 bytes a
    // second, 4 bytes a frame and 16 bits a sample.
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    id("data");
    put32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // 28 times the right sample. That leaves a wide margin for what conversion to another rate
        // or to 8 bits may do to the values.
        put16(static_cast<uint16_t>(28000));  // left: loud
        put16(static_cast<uint16_t>(1000));   // right: quiet
    }
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
    return path;
}

// The program's way with a block: queued again only a while after it came
// back, so that the source runs on meanwhile by a stretch that is seldom a
// whole number of frames' worth of time.  Every recording still starts on a
// frame's left sample: over hundreds of frames the left one is the loud one.
TEST_F(WaveIn, EveryRecordingStartsOnAFrameWhateverTheIdleGap) {
    std::string error;
    auto source = winmm::MakeSource("file:" + LoudLeftWav("winmm_loud_left.wav", 44100, 44100), &error);
    ASSERT_NE(source, nullptr) << error;
    Install(std::move(source));
    // Both formats differ from the file's 44,100 frames a second, and the first from its 16 bits
    // too, so the recordings pass through conversion as well.
    for (const WAVEFORMATEX &format : {Pcm(2, 8, 11025), Pcm(2, 16, 22050)}) {
        HWAVEIN h = Open(format);
        Block b(512);
        Queue(h, b);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        size_t frames = 0;
        // With each round the idle stretch grows by 37 microseconds, from 48 to 1454. A frame
        // lasts about 90.7 microseconds in the first format and 45.4 in the second, so the
        // stretches end at many different points within a frame.
        for (uint64_t gap = 1; gap < 40; ++gap) {
            // The 512 bytes are done after a few hundredths of a second at most. The rest of the
            // second is idle time too and adds to the stretch below.
            clk::Advance(1000000);
            ASSERT_TRUE(b.Done()) << gap;
            const std::vector<uint8_t> got = b.Recorded();
            // Steps through whole frames. `frames` counts them over all gaps, so that the final
            // check can tell that samples really were compared.
            for (size_t at = 0; at + format.nBlockAlign <= got.size(); at += format.nBlockAlign, ++frames) {
                int left, right;
                if (format.wBitsPerSample == 8) {
                    // 8-bit samples are unsigned with silence at 128, so the distance from 128 is
                    // the loudness: about 109 on the left and 4 on the right. A recording that
                    // began on a right sample would swap the two and fail.
                    left = std::abs(got[at] - 128);
                    right = std::abs(got[at + 1] - 128);
                } else {
                    // 16-bit samples are signed and low byte first. The cast restores the sign
                    // before the absolute value is taken.
                    left = std::abs(static_cast<int16_t>(got[at] | got[at + 1] << 8));
                    right = std::abs(static_cast<int16_t>(got[at + 2] | got[at + 3] << 8));
                }
                ASSERT_GT(left, 4 * right) << "frame " << at / format.nBlockAlign << " after gap " << gap;
            }
            clk::Advance(gap * 37 + 11);  // an idle stretch of odd microseconds
            Queue(h, b);
        }
        // 39 recordings give 9984 frames in the first format and 4992 in the second. The bound
        // guards against a loop that passes because it looked at nothing.
        EXPECT_GE(frames, 200u);
        // The last round queued the block again, and a close with a block still queued would be
        // refused.
        EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
}

// ---------------------------------------------------------------------------
// The demo signal

// The whole 20-second loop in 16-bit stereo at 8000 frames a second, as the
// device records it in one-second blocks.
std::vector<int16_t> RecordDemoLoop() {
    // 8000 frames of 4 bytes are 32,000 bytes a second, so each block below holds one second, or
    // 16,000 samples.
    const WAVEFORMATEX format = Pcm(2, 16, 8000);
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::deque<Block> blocks;
    // Two blocks, so that one is always queued while the other is read. With a single block the
    // recording would be interrupted each time it came back.
    for (int i = 0; i < 2; ++i) {
        Block &b = blocks.emplace_back(32000);
        EXPECT_EQ(waveInPrepareHeader(h, &b.header, kHeaderSize), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(h, &b.header, kHeaderSize), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::vector<int16_t> samples;
    for (int second = 0; second < 20; ++second) {
        clk::Advance(1000000);
        Block &b = blocks[second % 2];
        EXPECT_TRUE(b.Done());
        const size_t at = samples.size();
        samples.resize(at + 16000);
        // Copies the bytes as they are, taking the recording's low-byte-first samples for the
        // machine's own int16_t.
        std::memcpy(samples.data() + at, b.bytes.data(), 32000);
        // Queued again even in the last round. Both blocks are therefore still queued after the
        // loop, and the reset has to come before the close.
        EXPECT_EQ(waveInAddBuffer(h, &b.header, kHeaderSize), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    return samples;
}

TEST_F(WaveIn, DemoIsTheSameEveryTimeAndWorthWatching) {
    const std::vector<int16_t> loop = RecordDemoLoop();
    ASSERT_EQ(loop.size(), 20u * 8000 * 2);
    // The second recording starts 20 virtual seconds later and still gives the same bytes, so the
    // signal begins anew at each opening and doesn't depend on the clock's absolute time.
    EXPECT_EQ(RecordDemoLoop(), loop) << "the same bytes on a second opening";

    int peak[2] = {0, 0};
    size_t differ = 0;
    // Steps by two samples because left and right alternate: i is the left one and i + 1 the
    // right.
    for (size_t i = 0; i < loop.size(); i += 2) {
        for (int c = 0; c < 2; ++c) peak[c] = std::max(peak[c], std::abs(int{loop[i + c]}));
        differ += loop[i] != loop[i + 1];
    }
    EXPECT_GT(peak[0], 29000) << "left reaches near full scale";
    EXPECT_GT(peak[1], 29000) << "right reaches near full scale";
    // The loop has 160,000 frames, of which more than 120,000 must differ between the channels.
    // One channel merely copied to the other would give 0.
    EXPECT_GT(differ, loop.size() / 2 * 3 / 4) << "left and right differ";

    // In windows of 50 ms: silent ones (the gaps) and quiet ones.
    int silent = 0, quiet = 0, loud = 0;
    // 800 samples are 400 stereo frames, or 50 ms, so the 20 seconds make 400 windows, each judged
    // by the peak of both channels together.
    for (size_t w = 0; w + 800 <= loop.size(); w += 800) {
        int p = 0;
        for (size_t i = w; i < w + 800; ++i) p = std::max(p, std::abs(int{loop[i]}));
        // The three counts don't cover everything: a window with a peak from 2000 to 16000 falls
        // in none of them.
        silent += p == 0;
        quiet += p > 0 && p < 2000;
        loud += p > 16000;
    }
    // At least 24 windows of exact zeros, 1.2 seconds in total. A noise floor of even one step
    // would fail this.
    EXPECT_GE(silent, 4 * 6) << "the gaps between the parts";
    EXPECT_GT(quiet, 0);
    EXPECT_GT(loud, 0);
}

// The demo source asked for its bytes in pieces that split frames gives
// the bytes one request for all of them gives, in every sample format.
struct DemoPieces {
    unsigned channels, bits;
};

class DemoInPieces : public ::testing::TestWithParam<DemoPieces> {};

TEST_P(DemoInPieces, SameBytesAsOneRequest) {
    const WAVEFORMATEX format = Pcm(GetParam().channels, GetParam().bits, 8000);
    const size_t total = 8000 * 21 * format.nBlockAlign;  // past the loop's end
    auto whole = winmm::MakeDemoSource();
    ASSERT_EQ(whole->Open(format, nullptr), MMSYSERR_NOERROR);
    std::vector<uint8_t> once(total);
    whole->Produce(once.data(), total);
    auto pieces = winmm::MakeDemoSource();
    ASSERT_EQ(pieces->Open(format, nullptr), MMSYSERR_NOERROR);
    std::vector<uint8_t> split(total);
    const size_t sizes[] = {1, 3, 7, 4093, 2, 160000};
    for (size_t at = 0, i = 0; at < total; ++i) {
        const size_t n = std::min(sizes[i % std::size(sizes)], total - at);
        pieces->Produce(split.data() + at, n);
        at += n;
    }
    EXPECT_EQ(split, once);
    EXPECT_NE(std::count(once.begin(), once.end(), once[0]), static_cast<ptrdiff_t>(total)) << "not all one byte";
}

INSTANTIATE_TEST_SUITE_P(Formats, DemoInPieces,
                         ::testing::Values(DemoPieces{1, 8}, DemoPieces{2, 8}, DemoPieces{1, 16}, DemoPieces{2, 16}),
                         [](const auto &info) {
                             return std::to_string(info.param.channels) + "ch" + std::to_string(info.param.bits);
                         });

// Ten seconds: the sweeps, the chords and the first beats.
TEST_F(WaveIn, DemoIn8BitMonoSwingsAroundTheMiddle) {
    HWAVEIN h = Open();
    // 110,250 bytes, ten seconds in a single block, filled by one advance of the clock.
    Block b(11025 * 10);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(10000000);
    ASSERT_TRUE(b.Done());
    int64_t sum = 0;
    int low = 255, high = 0;
    for (uint8_t v : b.bytes) {
        sum += v;
        low = std::min<int>(low, v);
        high = std::max<int>(high, v);
    }
    // Unsigned 8-bit samples rest at 128. A wrong offset or sign in the conversion would shift the
    // mean, while the two checks below make sure that a flat line at 128 doesn't pass.
    EXPECT_NEAR(static_cast<double>(sum) / b.bytes.size(), 128.0, 2.0);
    EXPECT_LT(low, 64);
    EXPECT_GT(high, 192);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// A block queued again a while after the last one came back.  The demo
// signal runs on meanwhile, as a microphone would, and raw blocks wait; of
// the gap the device keeps the last 10 ms, as a sound card's buffer does, so
// the block begins that far back and is done that much sooner.  A device
// stopped meanwhile keeps nothing.
struct GapCase {
    // One row. For "half a second" the second block is queued at 1.5 s but begins 10 ms earlier,
    // at 1.49 s: it is done at 2.49 s and starts at byte 1490 × 32 = 47680 of the demo. A gap of
    // up to 10 ms is kept whole, so it starts at 1 s, byte 32000.
    const char *name;
    uint64_t gap_us;   // from the first block's end (1 s) to queueing the next
    // With the device stopped nothing of the gap is kept: the block begins at 1.5 s, byte 48000,
    // and ends at 2.5 s.
    bool stopped;      // waveInStop at once, waveInStart after the gap
    uint64_t done_us;  // when the second block is done
    size_t demo_from;  // where it begins in a continuous recording of the demo
};

class WaveInGap : public WaveIn, public ::testing::WithParamInterface<GapCase> {};

TEST_P(WaveInGap, KeepsTheLast10MsOfTheGap) {
    const GapCase &c = GetParam();
    const WAVEFORMATEX format = Pcm(2, 16, 8000);  // 32 bytes a millisecond
    HWAVEIN h = Open(format);
    // Three seconds of the demo without a break, to compare the later pieces with. The furthest
    // slice taken ends at 48000 + 32000 = 80,000 of its 96,000 bytes.
    Block continuous(3 * 32000);
    Queue(h, continuous);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(3000000);
    ASSERT_TRUE(continuous.Done());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    const std::vector<uint8_t> file = RandomBytes(3 * 32000, 5);

    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "raw blocks");
        // The first pass uses the demo source from SetUp, reopened so that its signal begins
        // again. The second pass replaces it, which is possible here because the device has been
        // closed.
        if (!demo) Install(winmm::MakeBlocksSource(file));
        // The clock isn't at 0 after the reference recording, so the times of the table are
        // counted from here.
        const uint64_t start = clk::Now();
        h = Open(format);
        Block b(32000);
        Queue(h, b);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        clk::Advance(1000000);
        ASSERT_TRUE(b.Done());
        if (c.stopped) {
            ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
        }
        clk::Advance(c.gap_us);
        Queue(h, b);
        // For the rows that didn't stop, the device is still running and this call changes
        // nothing. For the stopped row, recording begins here.
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        // Moves to one microsecond before the block is due. For "half a second" that is 2,490,000
        // - 1 - 1,500,000 = 989,999 more microseconds. The subtraction is unsigned, so done_us
        // must lie after the end of the gap.
        clk::Advance(start + c.done_us - 1 - clk::Now());
        EXPECT_FALSE(b.Done()) << "a microsecond early";
        clk::Advance(1);
        ASSERT_TRUE(b.Done());
        // The demo's second block depends on how long the gap was. The raw file waited, so its
        // second block is bytes 32000 to 63999 in every row.
        EXPECT_EQ(b.Recorded(), demo ? Slice(continuous.bytes, c.demo_from, 32000) : Slice(file, 32000, 32000));
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveInGap,
                         ::testing::Values(GapCase{"none", 0, false, 2000000, 32000},
                                           GapCase{"shorter than kept", 4000, false, 2000000, 32000},
                                           GapCase{"as long as kept", 10000, false, 2000000, 32000},
                                           GapCase{"half a second", 500000, false, 2490000, 47680},
                                           GapCase{"stopped", 500000, true, 2500000, 48000}),
                         CaseName<GapCase>);

// ---------------------------------------------------------------------------
// Real time

// The program's loop on its own thread: poll the done bits with acquire
// loads, check every byte, hand the block back.  Raw blocks take the file in
// order however late a block comes back, so every byte is known.  Under
// ThreadSanitizer this is the check that the release store publishes the
// bytes.
TEST_F(WaveIn, DoneBitPublishesTheBytesAcrossThreads) {
    // Switched before the device is opened, so the whole recording runs on the real clock.
    clk::UseReal();
    constexpr DWORD kBlock = 192;  // a millisecond at 192,000 bytes a second
    // About 0.3 seconds of recording in all, and the file holds exactly this many blocks.
    constexpr size_t kBlocks = 300;
    auto bytes = RandomBytes(kBlocks * kBlock, 11);
    Install(winmm::MakeBlocksSource(bytes));
    HWAVEIN h = Open(Pcm(2, 16, 48000));
    std::deque<Block> blocks;
    for (int i = 0; i < 3; ++i) Queue(h, blocks.emplace_back(kBlock));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    size_t next = 0;
    while (next < kBlocks) {
        Block &b = blocks[next % 3];
        // No lock or event is used: the flag alone tells this thread that the block is finished.
        // Everything below reads the block with plain loads and relies on Done() having seen the
        // bit.
        if (!b.Done()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        ASSERT_EQ(b->dwBytesRecorded, kBlock) << "block " << next;
        ASSERT_EQ(b.bytes, Slice(bytes, next * kBlock, kBlock)) << "block " << next;
        // Blocks go back until all 300 have been queued once. The last three aren't queued again,
        // so the queue is empty at the close and no reset is needed.
        if (next + 3 < kBlocks) Queue(h, b);
        ++next;
    }
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// The demo signal in real time as the program uses it, with idle gaps while
// it "draws"; closing with a block queued after a reset joins the pump.
TEST_F(WaveIn, DemoRecordsInRealTime) {
    clk::UseReal();
    HWAVEIN h = Open(Pcm(2, 16, 44100));
    // 512 bytes at 176,400 a second. Polling every 200 microseconds therefore looks at each block
    // many times before it is done.
    Block b(512);  // 2.9 ms
    for (int k = 0; k < 20; ++k) {
        Queue(h, b);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        while (!b.Done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(b->dwBytesRecorded, 512u);
        // Half a millisecond without a queued block, within the 10 ms of sound that the device
        // keeps for the next one.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Queued and reset at once, so the block may come back empty, partly filled or full. The test
    // asks only that it is marked done and that the close then succeeds.
    Queue(h, b);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, LiveDeliveriesFromAnotherThread) {
    clk::UseReal();
    auto *source = Install(std::make_unique<TestSource>(false));
    HWAVEIN h = Open();
    constexpr size_t kBlocks = 200;
    auto bytes = RandomBytes(kBlocks * 64, 5);
    // Four blocks of 64 bytes, 256 bytes in the queue at the start.
    std::deque<Block> blocks;
    for (int i = 0; i < 4; ++i) Queue(h, blocks.emplace_back(64));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::atomic<size_t> consumed{0};
    // Deliveries in pieces of 40 bytes that straddle blocks, never more than
    // the queued blocks hold, so that nothing is dropped.
    std::thread live([&] {
        // `at` counts the bytes delivered so far. It belongs to this thread alone; the two threads
        // share the `consumed` counter and the blocks' flags.
        size_t at = 0;
        while (at < bytes.size()) {
            // The second piece covers bytes 40 to 79 and so crosses the end of the first block at
            // 64. The wait below lets delivery run at most three blocks past those consumed: with
            // none consumed that is 192 of the 256 queued bytes, which leaves a block of margin.
            const size_t n = std::min<size_t>(40, bytes.size() - at);
            while (at + n > consumed.load(std::memory_order_acquire) * 64 + 3 * 64) std::this_thread::yield();
            source->sink()->Deliver(bytes.data() + at, n);
            at += n;
        }
    });
    for (size_t next = 0; next < kBlocks; ++next) {
        Block &b = blocks[next % 4];
        while (!b.Done()) std::this_thread::yield();
        ASSERT_EQ(b.Recorded(), Slice(bytes, next * 64, 64)) << "block " << next;
        // The block goes back before `consumed` is raised, so by the time the delivering thread
        // sees the new count the block is already in the queue.
        if (next + 4 < kBlocks) Queue(h, b);
        // The release store pairs with the acquire load in the delivering thread's wait.
        consumed.store(next + 1, std::memory_order_release);
    }
    // The thread uses the source's sink, which Close sets to null, so it has to be finished before
    // the device is closed.
    live.join();
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// A live source's sound waits in the device, whatever size its pieces
// come in, and is recorded at the opened format's rate from the moment the
// first piece came: a block is done when its last byte is due, not when a
// delivery happens to fill it.  A writer's pause is a pause: the block
// that waits for more is done only after the writer has sent it, at the
// rate from then on.  Only the delivery that ends a pause wakes the thread
// waiting for messages (the block's time is new to it); blocks that are
// done wake it as always.
TEST_F(WaveIn, LiveSoundWaitsAndIsRecordedAtItsRate) {
    auto *source = Install(std::make_unique<TestSource>(false));
    HWAVEIN h = Open();  // 11025 bytes a second
    const auto bytes = RandomBytes(1100, 9);
    Block first(256), second(256);
    clk::TakeWake();
    // A writer's burst before anything is queued: kept, not dropped.
    source->sink()->Deliver(bytes.data(), 1000);
    Queue(h, first);
    Queue(h, second);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    const uint64_t block_us = 256 * 1000000 / 11025;  // 23.2 ms
    clk::Advance(block_us - 1000);
    EXPECT_FALSE(first.Done()) << "a burst is recorded at the rate, not at once";
    clk::Advance(2000);
    ASSERT_TRUE(first.Done());
    EXPECT_EQ(first.Recorded(), Slice(bytes, 0, 256));
    EXPECT_FALSE(second.Done());
    clk::Advance(block_us);
    ASSERT_TRUE(second.Done());
    EXPECT_EQ(second.Recorded(), Slice(bytes, 256, 256));
    Queue(h, first);
    Queue(h, second);
    clk::Advance(block_us);
    ASSERT_TRUE(first.Done());
    EXPECT_EQ(first.Recorded(), Slice(bytes, 512, 256));
    // The writer pauses with 232 bytes of the next block sent.
    clk::Advance(1000000);
    EXPECT_FALSE(second.Done()) << "nothing completes while the writer pauses";
    clk::TakeWake();
    const uint64_t resumed = clk::Now();
    source->sink()->Deliver(bytes.data() + 1000, 100);
    EXPECT_TRUE(clk::TakeWake());
    clk::Advance(2300);  // 24 bytes, at the rate give or take a per cent
    ASSERT_TRUE(second.Done());
    EXPECT_EQ(second.Recorded(), Slice(bytes, 768, 256));
    EXPECT_LE(clk::Now() - resumed, 3000u) << "the rest of the block at the rate from the writer's return";
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// A writer that runs ahead finds room for 2 s of sound and no more; the
// room comes back as the sound is recorded, and also while nothing records:
// the sound moves on with the timeline, as a sound card's does, and a
// recording started then begins with what is due now.
TEST_F(WaveIn, LiveSoundWaitsUpTo2SecondsAndMovesOnWhileNobodyRecords) {
    auto *source = Install(std::make_unique<TestSource>(false));
    HWAVEIN h = Open();  // 11025 bytes a second
    const auto bytes = RandomBytes(30000, 4);
    EXPECT_EQ(source->sink()->Offer(bytes.data(), bytes.size()), 22050u);
    EXPECT_EQ(source->sink()->Offer(bytes.data(), 100), 0u);
    clk::Advance(1000000);  // nothing records: all but 10 ms pass by
    EXPECT_EQ(source->sink()->Offer(bytes.data() + 22050, 7950), 7950u);
    Block b(256);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(256 * 1000000 / 11025 + 1);
    ASSERT_TRUE(b.Done());
    EXPECT_EQ(b.Recorded(), Slice(bytes, 11025, 256));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// A live source the device polls, as the sound server's are: what the
// test hands it waits in it until the device's next Poll, as a server's
// fragments wait in the connection.
class PolledSource : public TestSource {
public:
    PolledSource() : TestSource(false) {}
    bool Polled() const override { return true; }
    void Poll() override {
        ++polls;
        if (!waiting.empty() && sink()) sink()->Deliver(waiting.data(), waiting.size());
        waiting.clear();
    }
    int polls = 0;
    std::vector<uint8_t> waiting;
};

// A polled source whose sound stops coming (a server that pauses) is asked
// again soon at first, then less often, and at most once a block: not
// every few milliseconds for as long as the pause lasts.  What it sends
// then is recorded at most a block late.
TEST_F(WaveIn, APolledSourceThatPausesIsAskedAtMostOnceABlock) {
    PolledSource *source = Install(std::make_unique<PolledSource>());
    HWAVEIN h = Open();
    Block first(512), second(512);
    Queue(h, first);
    Queue(h, second);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    constexpr uint64_t kBlockUs = 46440;  // 512 bytes of 8-bit mono at 11025 Hz
    source->waiting.assign(512, 0x40);
    clk::Advance(kBlockUs + 5000);
    ASSERT_TRUE(first->dwFlags & WHDR_DONE);
    const int before = source->polls;
    clk::Advance(1000000);  // a second of nothing
    EXPECT_FALSE(second->dwFlags & WHDR_DONE);
    EXPECT_LE(source->polls - before, 1000000 / int(kBlockUs) + 8) << "polls in a second of pause";
    EXPECT_GE(source->polls - before, 1000000 / int(kBlockUs));
    source->waiting.assign(512, 0x41);
    clk::Advance(2 * kBlockUs + 1);
    EXPECT_TRUE(second->dwFlags & WHDR_DONE) << "recorded at most a block late";
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// The live timeline follows a writer's real rate: ten minutes of a writer
// whose clock is off, in bursts, recorded as the timeline says; what waits
// at the low point of the writer's cycle stays near the target however
// long it runs, and the rate settles at the writer's.
struct DriftCase {
    const char *name;
    int burst_ms;
    int ppm;  // the writer's clock
};

class LiveTimeline : public ::testing::TestWithParam<DriftCase> {};

TEST_P(LiveTimeline, FollowsTheWritersClockForTenMinutes) {
    const DriftCase &c = GetParam();
    const WAVEFORMATEX format = Pcm(2, 8, 11025);  // 22050 bytes a second
    winmm::LiveBuffer live(format);
    std::vector<uint8_t> burst;
    std::vector<uint8_t> out(4096);
    const double rate = 11025.0 * (1 + c.ppm / 1e6);
    uint64_t frames = 0;
    int64_t worst_late = 0, worst_early = 0;  // bytes waiting at a burst's arrival, the last minute
    for (uint64_t t = 0; t < 600000000; t += 1000) {
        // The writer: a burst once its last frame has played.
        const uint64_t written = static_cast<uint64_t>(t / 1e6 * rate) / (11025 * c.burst_ms / 1000) *
                                 (11025 * c.burst_ms / 1000);
        if (written > frames) {
            const int64_t waiting = static_cast<int64_t>(live.Waiting());
            if (t > 540000000) {
                worst_late = std::max(worst_late, waiting);
                worst_early = std::max(worst_early, -waiting);
            }
            burst.assign((written - frames) * 2, 0x80);
            ASSERT_EQ(live.Arrive(burst.data(), burst.size(), t), burst.size());
            frames = written;
        }
        // The device: what is due, as far as it has come.
        const uint64_t due = std::min(live.Due(t), live.Arrived());
        while (live.Taken() < due)
            live.Take(out.data(), static_cast<size_t>(std::min<uint64_t>(out.size(), due - live.Taken())));
    }
    EXPECT_LE(worst_late, 22050 * 15 / 1000) << "bytes waiting at a burst's arrival in the tenth minute";
    EXPECT_NEAR(live.Ppm(), c.ppm, 1500);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveTimeline,
                         ::testing::Values(DriftCase{"exact, 20 ms bursts", 20, 0},
                                           DriftCase{"0.1 % fast, 100 ms bursts", 100, 1000},
                                           DriftCase{"0.3 % slow, 5 ms bursts", 5, -3000},
                                           DriftCase{"1 % fast, 50 ms bursts", 50, 10000}),
                         CaseName<DriftCase>);

// Exiting with a device open and recording stops its pump first.
TEST_F(WaveIn, ExitWithADeviceRecording) {
    // The "threadsafe" style starts the test binary afresh for the child process instead of going
    // on from a bare fork, which suits a test that starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block is static, so std::exit destroys it, and a pump still recording at that moment
    // would write into freed bytes. The child leaves with 1 if the device can't be opened, so the
    // expected 0 means that the recording really was set up.
    EXPECT_EXIT(
        {
            clk::UseReal();
            HWAVEIN h = nullptr;
            WAVEFORMATEX f = Pcm(2, 16, 44100);
            static Block b(64);
            if (waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL) != 0) std::_Exit(1);
            waveInPrepareHeader(h, &b.header, kHeaderSize);
            waveInAddBuffer(h, &b.header, kHeaderSize);
            waveInStart(h);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Device loss

// A device that goes away (unplugged) or a sound server that does not come
// back within 3 s: the queued blocks come back at once, so that a program
// waiting on a done bit hears of it from its next waveInAddBuffer, which
// fails once; the one being recorded holds what it recorded and then
// silence (never what it held from its last recording: that was drawn as
// a garbled picture), the others silence.  Later hand-overs are kept, and
// recording goes on when the device or the server is back.  A server that
// is back within 3 s costs no failure at all.
struct LossCase {
    const char *name;
    bool server;       // Suspended (a server, waited for) rather than Lost
    uint64_t back_us;  // when it is back, from the loss
    bool fails;        // a hand-over fails
};
// ---------------------------------------------------------------------------
// Moving the open device to another source (the window menu's "Listen to",
// a dropped file): the program's handle, format and queued blocks stay; the
// block being filled goes on filling from the new source; the caps name it.

TEST_F(WaveIn, SwitchingSourcesKeepsTheOpenDeviceAndItsBlock) {
    auto bytes = RandomBytes(4 * 512, 11);
    Install(winmm::MakeBlocksSource(bytes));
    winmm::SetInstalledValue("blocks:x");
    HWAVEIN h = Open();
    Block b(512);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    clk::Advance(46440 / 2);  // half the block from the raw blocks
    std::string error;
    ASSERT_TRUE(winmm::SwitchSource("demo", &error)) << error;
    EXPECT_EQ(winmm::InstalledValue(), "demo");
    EXPECT_FALSE(b.Done());
    clk::Advance(46440);
    ASSERT_TRUE(b.Done()) << "the block goes on filling at the same rate";
    const std::vector<uint8_t> got = b.Recorded();
    ASSERT_EQ(got.size(), 512u);
    size_t from_blocks = 0;
    while (from_blocks < got.size() && got[from_blocks] == bytes[from_blocks]) ++from_blocks;
    EXPECT_GE(from_blocks, 250u);
    EXPECT_LT(from_blocks, 280u) << "the rest comes from the new source";
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Korvane demo signal");
    Queue(h, b);  // the same handle goes on working
    clk::Advance(46440);
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, SwitchingFromPacedToLiveTakesOnlyTheNewSourcesBytes) {
    HWAVEIN h = Open();
    Block b(64);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    TestSource live(false);
    ASSERT_EQ(winmm::OpenDevice0()->Rebind(&live), MMSYSERR_NOERROR);
    ASSERT_NE(live.sink(), nullptr);
    clk::Advance(1000000);
    EXPECT_FALSE(b.Done()) << "the demo signal paces nothing any more";
    auto bytes = RandomBytes(64, 2);
    live.sink()->Deliver(bytes.data(), bytes.size());
    clk::Advance(20000);  // a live source's bytes complete at its rate
    ASSERT_TRUE(b.Done());
    EXPECT_EQ(b.Recorded(), bytes);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, ASourceThatCannotOpenLeavesTheOldOneRecording) {
    auto *old = Install(std::make_unique<TestSource>(true));
    HWAVEIN h = Open();
    Block b(64);
    Queue(h, b);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    TestSource refusing(true, WAVERR_BADFORMAT);
    EXPECT_EQ(winmm::OpenDevice0()->Rebind(&refusing), WAVERR_BADFORMAT);
    EXPECT_EQ(winmm::InstalledSource(), old);
    clk::Advance(1000000);
    ASSERT_TRUE(b.Done());
    EXPECT_EQ(b.Recorded(), std::vector<uint8_t>(64, 0x55));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// In real time the device's pump thread paces a file or the demo signal:
// moving the device between sources while it records stops one pump and
// starts the next, and blocks go on completing (also under ThreadSanitizer).
TEST_F(WaveIn, SwitchingInRealTimeKeepsBlocksComing) {
    clk::UseReal();
    HWAVEIN h = Open();
    std::deque<Block> blocks;
    for (int i = 0; i < 2; ++i) Queue(h, blocks.emplace_back(128));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    int done = 0;
    for (int round = 0; round < 6; ++round) {
        std::string error;
        ASSERT_TRUE(winmm::SwitchSource("demo", &error)) << error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int seen = 0;
        while (seen < 2 && std::chrono::steady_clock::now() < until) {
            for (Block &b : blocks) {
                if (!b.Done()) continue;
                ++seen;
                ++done;
                Queue(h, b);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(seen, 2) << "round " << round;
    }
    EXPECT_GE(done, 12);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, SwitchingToALiveSourceFailsInVirtualTime) {
    winmm::RegisterLiveSourceFactory([](const std::string &, std::string *) -> std::unique_ptr<winmm::Source> {
        return std::make_unique<TestSource>(false);
    });
    std::string error;
    EXPECT_FALSE(winmm::SwitchSource("monitor", &error));
    EXPECT_EQ(error, "monitor is live and cannot follow the virtual time of a script on the headless screen");
    winmm::RegisterLiveSourceFactory(nullptr);
}

class WaveInLost : public WaveIn, public ::testing::WithParamInterface<bool> {};

class WaveInLoss : public WaveIn, public ::testing::WithParamInterface<LossCase> {};

TEST_P(WaveInLoss, HandsBackOnceThenRecordsWhenBack) {
    const LossCase &c = GetParam();
    auto *source = Install(std::make_unique<TestSource>(false));
    HWAVEIN h = Open();  // 11025 bytes a second, 8-bit
    Block recording(512), queued(512);
    Queue(h, recording);
    Queue(h, queued);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    const auto bytes = RandomBytes(4000, 3);
    source->sink()->Deliver(bytes.data(), 100);
    clk::Advance(100 * 1000000 / 11025 + 1);  // 100 bytes recorded
    const uint64_t gone = clk::Now();
    if (c.server) {
        source->sink()->Suspended();
        clk::Advance(2999000);
        EXPECT_FALSE(recording.Done()) << "nothing completes while the server is awaited";
    } else {
        source->sink()->Lost();
    }
    if (c.back_us < 3000000) {
        clk::Advance(gone + c.back_us - clk::Now());
        source->sink()->Restored();
    } else {
        clk::Advance(gone + 3000000 - clk::Now());
    }
    if (c.fails) {
        ASSERT_TRUE(recording.Done());
        ASSERT_TRUE(queued.Done());
        EXPECT_EQ(recording.header.dwBytesRecorded, 100u);
        EXPECT_EQ(Slice(recording.bytes, 0, 100), Slice(bytes, 0, 100));
        EXPECT_EQ(Slice(recording.bytes, 100, 412), std::vector<uint8_t>(412, 0x80)) << "silence after the sound";
        EXPECT_EQ(queued.header.dwBytesRecorded, 0u);
        EXPECT_EQ(queued.bytes, std::vector<uint8_t>(512, 0x80));
        EXPECT_EQ(Flags(queued.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
        EXPECT_EQ(waveInAddBuffer(h, &recording.header, kHeaderSize), MMSYSERR_NODRIVER) << "once";
        EXPECT_EQ(Flags(recording.header), static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
        Queue(h, recording);
        EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        Queue(h, queued);
        if (c.back_us >= 3000000) {
            clk::Advance(1000000);
            EXPECT_FALSE(recording.Done()) << "nothing completes while it is away";
            source->sink()->Restored();
        }
    } else {
        EXPECT_FALSE(recording.Done());
    }
    // Back: what it sends is recorded.
    source->sink()->Deliver(bytes.data() + 100, 3000);
    clk::Advance(1000000);
    ASSERT_TRUE(recording.Done());
    ASSERT_TRUE(queued.Done());
    if (c.fails) {
        EXPECT_EQ(recording.Recorded(), Slice(bytes, 100, 512));
    } else {
        EXPECT_EQ(recording.Recorded(), Slice(bytes, 0, 512)) << "a pause, nothing lost";
    }
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveInLoss,
                         ::testing::Values(LossCase{"device unplugged and back", false, 500000, true},
                                           LossCase{"server back within 3 s", true, 2500000, false},
                                           LossCase{"server back after 3 s", true, 5000000, true}),
                         CaseName<LossCase>);

// ---------------------------------------------------------------------------
// Devices and capabilities

struct SourceCase {
    // One row: a function that makes the source, the number of devices expected and the
    // capabilities they show.
    const char *name;
    // A function rather than a finished source, because installing a source takes ownership of it
    // and the table must stay reusable.
    std::function<std::unique_ptr<winmm::Source>()> make;
    UINT devices;
    const char *caps_name;  // nullptr: no device
    WORD channels;
};

class WaveInSource : public WaveIn, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(WaveInSource, DevicesAndCaps) {
    const SourceCase &c = GetParam();
    winmm::InstallSource(c.make());
    EXPECT_EQ(waveInGetNumDevs(), c.devices);
    WAVEINCAPSA caps;
    // The filling makes a field that the call doesn't write stand out: wReserved1 has to be set to
    // 0, not merely left alone.
    std::memset(&caps, 0xAB, sizeof caps);
    HWAVEIN h = nullptr;
    if (!c.caps_name) {
        EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(waveInOpen(&h, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
        // With no device behind it the mapper has nothing to choose, so even a query of a good
        // format is refused.
        EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kProgramFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
        return;
    }
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, c.caps_name);
    EXPECT_EQ(caps.wChannels, c.channels);
    EXPECT_EQ(caps.dwFormats, 0xFFFu);
    EXPECT_EQ(caps.wReserved1, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInSource,
    ::testing::Values(SourceCase{"demo", winmm::MakeDemoSource, 1, "Korvane demo signal", 2},
                      SourceCase{"blocks", [] { return winmm::MakeBlocksSource(std::vector<uint8_t>(16)); }, 1,
                                 "Raw blocks", 2},
                      SourceCase{"none", [] { return std::unique_ptr<winmm::Source>(); }, 0, nullptr, 0}),
    CaseName<SourceCase>);

struct CapsCallCase {
    const char *name;
    // As wide as a pointer, which matters for the mapper: WAVE_MAPPER is a 32-bit -1 and becomes
    // 0xFFFFFFFF here, while the row "as pointer width" has every bit set. Both must be taken for
    // the mapper.
    UINT_PTR device;
    bool null;
    MMRESULT result;
};

class WaveInCapsCall : public WaveIn, public ::testing::WithParamInterface<CapsCallCase> {};

TEST_P(WaveInCapsCall, Result) {
    WAVEINCAPSA caps{};
    const CapsCallCase &c = GetParam();
    // The size is right in every row, so in "null record" the null pointer is the only thing that
    // can be refused.
    EXPECT_EQ(waveInGetDevCapsA(c.device, c.null ? nullptr : &caps, sizeof caps), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveInCapsCall,
                         ::testing::Values(CapsCallCase{"device 0", 0, false, MMSYSERR_NOERROR},
                                           CapsCallCase{"wave mapper", WAVE_MAPPER, false, MMSYSERR_NOERROR},
                                           CapsCallCase{"wave mapper as pointer width", static_cast<UINT_PTR>(-1),
                                                        false, MMSYSERR_NOERROR},
                                           CapsCallCase{"device 1", 1, false, MMSYSERR_BADDEVICEID},
                                           CapsCallCase{"device 1000", 1000, false, MMSYSERR_BADDEVICEID},
                                           CapsCallCase{"null record", 0, true, MMSYSERR_INVALPARAM}),
                         CaseName<CapsCallCase>);

class WaveInCapsSize : public WaveIn, public ::testing::WithParamInterface<UINT> {};

// At most `size` bytes of the 48-byte record are written.
TEST_P(WaveInCapsSize, CopiesAtMostSizeBytes) {
    const UINT size = GetParam();
    // Both buffers are longer than the record, so a size of 64 is honest and a write past byte 47
    // would still show up in the filling.
    unsigned char full[64], part[64];
    std::memset(full, 0xAB, sizeof full);
    std::memset(part, 0xAB, sizeof part);
    ASSERT_EQ(waveInGetDevCapsA(0, reinterpret_cast<LPWAVEINCAPSA>(full), sizeof(WAVEINCAPSA)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInGetDevCapsA(0, reinterpret_cast<LPWAVEINCAPSA>(part), size), MMSYSERR_NOERROR);
    const size_t written = std::min<size_t>(size, sizeof(WAVEINCAPSA));
    // The short copy must be the beginning of the full one. For size 47 that is everything but the
    // record's last byte; for size 0 the call succeeds and writes nothing.
    EXPECT_EQ(std::memcmp(part, full, written), 0);
    for (size_t i = written; i < sizeof part; ++i) EXPECT_EQ(part[i], 0xAB) << "byte " << i;
}

// The sizes around 48 catch a copy that is off by one, and 64 one that trusts the caller's size
// more than the record's.
INSTANTIATE_TEST_SUITE_P(Sizes, WaveInCapsSize, ::testing::Values(0u, 1u, 8u, 47u, 48u, 64u));

struct OverrideCase {
    // One row: the override text and what it must parse to. A field that the text doesn't mention
    // stays empty in `expected`.
    const char *name;
    // UTF-8 text is converted to one byte a character: in the accented row \xC3\xA9 becomes \xE9,
    // and \xD0\x96, which has no counterpart there, becomes a question mark.
    const char *text;
    winmm::CapsOverride expected;
};

class WaveInCapsOverride : public WaveIn, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(WaveInCapsOverride, ParsesAndApplies) {
    const OverrideCase &c = GetParam();
    winmm::CapsOverride parsed;
    std::string error;
    ASSERT_TRUE(winmm::ParseCapsOverride(c.text, &parsed, &error)) << error;
    EXPECT_EQ(parsed.name, c.expected.name);
    EXPECT_EQ(parsed.version, c.expected.version);
    EXPECT_EQ(parsed.formats, c.expected.formats);
    EXPECT_EQ(parsed.channels, c.expected.channels);

    winmm::InstallSource(winmm::MakeBlocksSource(std::vector<uint8_t>(16)));
    // Overrides are laid over what the source reports, field by field. With "channels=1" the name,
    // version and formats are still those of the raw blocks source.
    winmm::SetCapsOverride(parsed);
    WAVEINCAPSA caps;
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // szPname has 32 bytes including the terminating zero, so 31 characters fit. The long name is
    // parsed with all its 36 characters and cut when it is reported, to the alphabet followed by
    // 01234.
    EXPECT_EQ(std::string(caps.szPname), c.expected.name.value_or("Raw blocks").substr(0, 31));
    EXPECT_EQ(caps.vDriverVersion, c.expected.version.value_or(0x0100));
    EXPECT_EQ(caps.dwFormats, c.expected.formats.value_or(0xFFF));
    // An empty field and a field set to zero differ: "channels=0" must report 0 channels, and just
    // a missing field falls back to the source's 2.
    EXPECT_EQ(caps.wChannels, c.expected.channels.value_or(2));
}

// The order is name, version, formats, channels, and {} stands for a field that isn't overridden.
winmm::CapsOverride Caps(std::optional<std::string> name, std::optional<MMVERSION> version,
                         std::optional<DWORD> formats, std::optional<WORD> channels) {
    return {std::move(name), version, formats, channels};
}

// One case a line, as the other tables here.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Valid, WaveInCapsOverride,
    ::testing::Values(
        OverrideCase{"empty", "", {}},
        OverrideCase{"mono", "channels=1", Caps({}, {}, {}, 1)},
        OverrideCase{"no channels", "channels=0", Caps({}, {}, {}, 0)},
        OverrideCase{"four channels", "channels=4", Caps({}, {}, {}, 4)},
        OverrideCase{"name", "name=Line In", Caps("Line In", {}, {}, {})},
        OverrideCase{"empty name", "name=", Caps("", {}, {}, {})},
        OverrideCase{"name with equals", "name=a=b", Caps("a=b", {}, {}, {})},
        OverrideCase{"name in UTF-8 is read in the program's code page", "name=St\xC3\xA9r\xC3\xA9o \xD0\x96",
                     Caps("St\xE9r\xE9o ?", {}, {}, {})},
        OverrideCase{"long name is cut", "name=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                     Caps("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", {}, {}, {})},
        OverrideCase{"version", "version=0x0501", Caps({}, 0x0501, {}, {})},
        OverrideCase{"version upper case", "version=0XAbC", Caps({}, 0xABC, {}, {})},
        OverrideCase{"formats", "formats=0x00F", Caps({}, {}, 0x00F, {})},
        OverrideCase{"no formats", "formats=0x0", Caps({}, {}, 0, {})},
        OverrideCase{"all four in any order", "formats=0x555,channels=1,version=0x0400,name=Mic",
                     Caps("Mic", 0x0400, 0x555, 1)}),
    CaseName<OverrideCase>);
// clang-format on

struct MalformedCase {
    const char *name;
    const char *text;
};

class WaveInCapsMalformed : public WaveIn, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(WaveInCapsMalformed, IsRefusedWithOneLine) {
    winmm::CapsOverride parsed;
    // Gives the result an old value, to show that a failed parse clears it. In "channels=1," the
    // first item is fine, yet nothing of it may remain.
    parsed.channels = 9;
    std::string error;
    EXPECT_FALSE(winmm::ParseCapsOverride(GetParam().text, &parsed, &error));
    EXPECT_FALSE(error.empty());
    // The message must stay on one line even when the text it complains about has a line break in
    // it, as the "control characters" row does.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(parsed.channels.has_value()) << "left empty";
}

// The numeric limits are those of the fields: 65536 channels and version 0x10000 don't fit in 16
// bits, and formats stop at 0xFFF. Field names are matched in lower case, although the 0x prefix
// may be written in upper case.
INSTANTIATE_TEST_SUITE_P(Cases, WaveInCapsMalformed,
                         ::testing::Values(MalformedCase{"unknown field", "colour=red"},
                                           MalformedCase{"no equals", "channels"},
                                           MalformedCase{"empty item", "channels=1,"},
                                           MalformedCase{"lone comma", ","},
                                           MalformedCase{"channels not a number", "channels=two"},
                                           MalformedCase{"channels negative", "channels=-1"},
                                           MalformedCase{"channels too many", "channels=65536"},
                                           MalformedCase{"channels empty", "channels="},
                                           MalformedCase{"version without 0x", "version=0501"},
                                           MalformedCase{"version too large", "version=0x10000"},
                                           MalformedCase{"version not hex", "version=0x05G1"},
                                           MalformedCase{"version only 0x", "version=0x"},
                                           MalformedCase{"formats beyond 4S16", "formats=0x1000"},
                                           MalformedCase{"formats decimal", "formats=15"},
                                           MalformedCase{"twice", "channels=1,channels=2"},
                                           MalformedCase{"control characters", "name\n=x"},
                                           MalformedCase{"upper-case field", "CHANNELS=1"}),
                         CaseName<MalformedCase>);

// ---------------------------------------------------------------------------
// Choosing the source

struct MakeCase {
    // One row. `source` and `error` are separate columns because "none" gives neither: it is a
    // valid choice that means no device.
    const char *name;
    std::string value;
    bool source;       // a source comes back
    bool error;        // an error comes back
    const char *caps;  // its name, when there is one
};

class WaveInMakeSource : public WaveIn, public ::testing::WithParamInterface<MakeCase> {};

// Called while the parameter table is being built, so the files exist before the first test of the
// suite runs. As in LoudLeftWav, the temporary stream is closed within the statement.
std::string TempFile(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_P(WaveInMakeSource, Outcome) {
    const MakeCase &c = GetParam();
    // A text left over from before, which MakeSource must clear when it succeeds. A caller can
    // then test the string as well as the pointer.
    std::string error = "stale";
    auto source = winmm::MakeSource(c.value, &error);
    EXPECT_EQ(source != nullptr, c.source);
    EXPECT_EQ(!error.empty(), c.error) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    if (source) {
        // `caps` is null in the rows that expect no source, so it is compared only when there is
        // one.
        EXPECT_EQ(source->Capabilities().name, c.caps);
    }
}

// An empty file still makes a source, though one without a byte to record, whereas a path that is
// missing or names a directory is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInMakeSource,
    ::testing::Values(MakeCase{"demo", "demo", true, false, "Korvane demo signal"},
                      MakeCase{"none", "none", false, false, nullptr},
                      MakeCase{"blocks", "blocks:" + TempFile("winmm_blocks.raw", RandomBytes(100, 1)), true, false,
                               "Raw blocks"},
                      MakeCase{"empty blocks file", "blocks:" + TempFile("winmm_empty.raw", {}), true, false,
                               "Raw blocks"},
                      MakeCase{"missing blocks file", "blocks:/nonexistent/korvane.raw", false, true, nullptr},
                      MakeCase{"blocks directory", "blocks:/", false, true, nullptr},
                      MakeCase{"blocks without path", "blocks:", false, true, nullptr},
                      MakeCase{"missing wav file", "file:/nonexistent/korvane.wav", false, true, nullptr},
                      MakeCase{"file without path", "file:", false, true, nullptr},
                      MakeCase{"monitor without live capture", "monitor", false, true, nullptr},
                      MakeCase{"device without live capture", "device:Mic", false, true, nullptr},
                      MakeCase{"device without name", "device:", false, true, nullptr},
                      MakeCase{"unknown", "microphone", false, true, nullptr},
                      MakeCase{"empty", "", false, true, nullptr}),
    CaseName<MakeCase>);

TEST_F(WaveIn, MissingBlocksFileIsNamedInTheError) {
    std::string error;
    EXPECT_EQ(winmm::MakeSource("blocks:/nonexistent/korvane.raw", &error), nullptr);
    // rfind with position 0 looks only at the start of the text, so this asks whether the message
    // begins with the path, a colon and a space.
    EXPECT_EQ(error.rfind("/nonexistent/korvane.raw: ", 0), 0u) << error;
}

TEST_F(WaveIn, DefaultWithoutLiveCaptureIsTheDemoSaidOnce) {
    std::string error;
    ::testing::internal::CaptureStderr();
    auto source = winmm::MakeSource("default", &error);
    // The captured text is taken before the first ASSERT, so that a failing one doesn't leave
    // stderr captured.
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Capabilities().name, "Korvane demo signal");
    EXPECT_TRUE(error.empty());
    // Exactly one line break, so the notice is given once and on a single line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("demo signal, not a microphone"), std::string::npos) << said;
}

// The factory sees the whole value; for `default`, nothing and no error
// means there is no capture device, and the demo signal stands in.
TEST_F(WaveIn, LiveValuesGoToTheRegisteredFactory) {
    // Static, so that the factory's lambda can write to it without capturing anything.
    static std::string seen;
    winmm::RegisterLiveSourceFactory([](const std::string &value, std::string *error) -> std::unique_ptr<winmm::Source> {
        seen = value;
        // Sets the message and falls through to the null return, which is how a factory reports a
        // failure.
        if (value == "device:Gone") *error = "no device 'Gone'";
        if (value == "device:Mic" || value == "monitor") return std::make_unique<TestSource>(false);
        return nullptr;
    });
    std::string error;
    for (const char *value : {"device:Mic", "monitor"}) {
        auto s = winmm::MakeSource(value, &error);
        EXPECT_EQ(seen, value);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Capabilities().name, "Test source");
    }
    EXPECT_EQ(winmm::MakeSource("device:Gone", &error), nullptr);
    // The factory's own words reach the caller unchanged.
    EXPECT_EQ(error, "no device 'Gone'");

    ::testing::internal::CaptureStderr();
    // `error` still has the text about the missing device. The demo can stand in only if that old
    // text isn't mistaken for an error of this call's factory.
    auto s = winmm::MakeSource("default", &error);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, "default");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Capabilities().name, "Korvane demo signal");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// ---------------------------------------------------------------------------
// Injected failures

// The program's state for calling one function again and again.
struct Session {
    // Null while the device is closed. Reopen fills it, and the "close" case empties it again
    // after a successful close.
    HWAVEIN h = nullptr;
    Block block{512};
};

// The rows show the forms of a rule: name@2=9 fails the second call only, name@2+=7 the second and
// those after it, and name=7 every call.
struct FaultCase {
    const char *name;
    const char *rules;
    std::function<MMRESULT(Session &)> call;  // one call, then back to where it was
    // One expected result for each call; the length of this list decides how often the call is
    // made.
    std::vector<MMRESULT> results;
};

// Does nothing while the session's device is open, so a case can begin every round with it and pay
// for one open. The "open" case doesn't use it, since its rule counts calls of waveInOpen.
void Reopen(Session &s) {
    if (s.h) return;
    WAVEFORMATEX f = kProgramFormat;
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    s.h = h;
}

class WaveInFault : public WaveIn, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WaveInFault, FailsTheCountedCalls) {
    const FaultCase &c = GetParam();
    Session s;
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse(c.rules, &rules, &error)) << error;
    // Configured after the rules are parsed and before the first counted call, so that the counts
    // in a rule match the rounds of the loop.
    faults::Configure(rules);
    std::vector<MMRESULT> results;
    // The session is shared by the rounds, so each call has to leave it in a state from which the
    // next can succeed. Otherwise an ordinary refusal could be taken for the injected one.
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(c.call(s));
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInFault,
    ::testing::Values(
        FaultCase{"devices", "waveInGetNumDevs@2=9", [](Session &) { return waveInGetNumDevs(); }, {1, 0, 1}},
        FaultCase{"caps", "waveInGetDevCapsA@2+=7",
                  [](Session &) {
                      WAVEINCAPSA caps;
                      return waveInGetDevCapsA(0, &caps, sizeof caps);
                  },
                  {0, 7, 7}},
        FaultCase{"open", "waveInOpen@1=32",
                  [](Session &s) {
                      HWAVEIN h = nullptr;
                      MMRESULT r = waveInOpen(&h, 0, &kProgramFormat, 0, 0, CALLBACK_NULL);
                      // Closed again at once, because the second round opens device 0 too and
                      // would be told that it is in use.
                      if (r == MMSYSERR_NOERROR) waveInClose(h);
                      else if (h) ADD_FAILURE() << "a failed open gave a handle";
                      (void)s;
                      return r;
                  },
                  {32, 0}},
        FaultCase{"prepare", "waveInPrepareHeader=7",
                  [](Session &s) {
                      Reopen(s);
                      MMRESULT r = waveInPrepareHeader(s.h, &s.block.header, kHeaderSize);
                      // An injected failure happens in place of the work: the header must not be
                      // marked prepared when the call says that it failed.
                      EXPECT_EQ(s.block->dwFlags & WHDR_PREPARED, r == 0 ? WHDR_PREPARED : 0u);
                      return r;
                  },
                  {7, 7}},
        FaultCase{"add", "waveInAddBuffer@3+=5",
                  [](Session &s) {
                      Reopen(s);
                      // Repeated every round, which a header that is already prepared accepts.
                      waveInPrepareHeader(s.h, &s.block.header, kHeaderSize);
                      MMRESULT r = waveInAddBuffer(s.h, &s.block.header, kHeaderSize);
                      EXPECT_EQ(s.block->dwFlags & WHDR_INQUEUE, r == 0 ? WHDR_INQUEUE : 0u);
                      // Takes the block back, so that the next round's add isn't refused because
                      // the block is still queued.
                      waveInReset(s.h);
                      return r;
                  },
                  {0, 0, 5, 5}},
        FaultCase{"start", "waveInStart@1=6",
                  [](Session &s) {
                      Reopen(s);
                      MMRESULT r = waveInStart(s.h);
                      // Leaves the device stopped, so each round starts it from the same state.
                      waveInStop(s.h);
                      return r;
                  },
                  {6, 0}},
        FaultCase{"reset", "waveInReset@2=1",
                  [](Session &s) {
                      Reopen(s);
                      waveInPrepareHeader(s.h, &s.block.header, kHeaderSize);
                      waveInAddBuffer(s.h, &s.block.header, kHeaderSize);
                      MMRESULT r = waveInReset(s.h);
                      // Add cleared the done bit in this round, so a set bit can only come from
                      // this reset.
                      EXPECT_EQ(s.block.Done(), r == 0) << "a failed reset hands nothing back";
                      if (r != 0) {  // take the block back for real before it goes
                          // Removing the rules lets the next reset do its work. It has to run
                          // because the block is still on the device's queue and belongs to the
                          // session, which ends with the test.
                          faults::Configure({});
                          waveInReset(s.h);
                      }
                      return r;
                  },
                  {0, 1}},
        FaultCase{"close", "waveInClose@1=5",
                  [](Session &s) {
                      Reopen(s);
                      MMRESULT r = waveInClose(s.h);
                      // After a real close the handle is worthless, so the next Reopen must open a
                      // new one. After the injected failure it is kept, and the second round
                      // closes that same device.
                      if (r == 0) s.h = nullptr;
                      else EXPECT_EQ(waveInStop(s.h), MMSYSERR_NOERROR) << "still open";
                      return r;
                  },
                  {5, 0}},
        FaultCase{"unprepare", "waveInUnprepareHeader@1+=11",
                  [](Session &s) {
                      Reopen(s);
                      // The header was never prepared, for which this call normally returns 0, so
                      // the 11 can come only from the rule.
                      return waveInUnprepareHeader(s.h, &s.block.header, kHeaderSize);
                  },
                  {11, 11}},
        FaultCase{"stop", "waveInStop=8",
                  [](Session &s) {
                      Reopen(s);
                      return waveInStop(s.h);
                  },
                  {8}}),
    CaseName<FaultCase>);

// ---------------------------------------------------------------------------
// The trace

TEST_F(WaveIn, TraceOfTheProgramsCalls) {
    StartTrace();
    WAVEINCAPSA caps;
    // Stays outside the handle column until the open returns: the expected text shows the output
    // pointer as & and the handle afterwards as hwavein(1), by number and not by address.
    HWAVEIN h = nullptr;
    Block b(512);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInOpen(&h, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The fixed 32 keeps the expected text the same on every pointer width, where the size of
    // WAVEHDR would not.
    EXPECT_EQ(waveInPrepareHeader(h, &b.header, kNarrowHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(h, &b.header, kNarrowHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // No virtual time has passed since the start, so the block is empty and stays queued here. The
    // reset is what hands it back and makes the unprepare possible.
    EXPECT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(h, &b.header, kNarrowHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    // The whole capture is compared as one text, so an extra line, a missing one or a different
    // order fails as well.
    EXPECT_EQ(trace::TakeCaptured(),
              "waveInGetNumDevs() = 1\n"
              "waveInGetDevCapsA(0, &, 48) = 0\n"
              "waveInOpen(&, 0, &, 0, 0, CALLBACK_NULL) = 0\n"
              "waveInPrepareHeader(hwavein(1), &, 32) = 0\n"
              "waveInAddBuffer(hwavein(1), &, 32) = 0\n"
              "waveInStart(hwavein(1)) = 0\n"
              "waveInStop(hwavein(1)) = 0\n"
              "waveInReset(hwavein(1)) = 0\n"
              "waveInUnprepareHeader(hwavein(1), &, 32) = 0\n"
              "waveInClose(hwavein(1)) = 0\n");
}

TEST_F(WaveIn, TraceOfRefusalsAndFailures) {
    // Opened and closed before the trace starts. It uses up number 1, so the device opened below
    // is traced as hwavein(2), and it supplies a stale handle for the reset.
    HWAVEIN first = Open();
    ASSERT_EQ(waveInClose(first), MMSYSERR_NOERROR);
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse("waveInStart@1=6", &rules, &error));
    faults::Configure(rules);
    StartTrace();
    HWAVEIN h = nullptr;
    // Three channels, so the open is refused with WAVERR_BADFORMAT, the 32 of the first expected
    // line.
    WAVEFORMATEX stereo = Pcm(3, 8, 11025);
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &stereo, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(nullptr, 0, &kProgramFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // The missing format is reported although a function callback would be refused too, so the
    // format pointer is checked before the flags. The 12 and 34 show that each argument is traced
    // in its own place.
    EXPECT_EQ(waveInOpen(&h, 0, nullptr, 12, 34, CALLBACK_FUNCTION | WAVE_ALLOWSYNC), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&h, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInPrepareHeader(h, nullptr, 31), MMSYSERR_INVALPARAM);
    // The injected code. The trace shows it as the call's result just like a genuine one.
    EXPECT_EQ(waveInStart(h), 6u);
    // The rule was used up by the call before, so this is the ordinary refusal of a null handle.
    EXPECT_EQ(waveInStart(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(first), MMSYSERR_INVALHANDLE);
    char stale[40];
    // The value of a closed handle isn't known in advance, so its expected text is built from the
    // handle itself. The longest, with 16 hex digits, takes 28 of the 40 bytes including the
    // terminating zero.
    std::snprintf(stale, sizeof stale, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(first)));
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(trace::TakeCaptured(),
              "waveInOpen(&, 4294967295, &, 0, 0, CALLBACK_NULL) = 32\n"
              "waveInOpen(NULL, 0, &, 0, 0, CALLBACK_NULL|WAVE_FORMAT_QUERY) = 0\n"
              "waveInOpen(&, 0, NULL, 12, 34, CALLBACK_FUNCTION|WAVE_ALLOWSYNC) = 11\n"
              "waveInOpen(&, 0, &, 0, 0, CALLBACK_NULL) = 0\n"
              "waveInPrepareHeader(hwavein(2), NULL, 31) = 11\n"
              "waveInStart(hwavein(2)) = 6\n"
              "waveInStart(NULL) = 5\n"
              "waveInReset(" + std::string(stale) + ") = 5\n"
              "waveInClose(hwavein(2)) = 0\n");
}

}  // namespace
