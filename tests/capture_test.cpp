// The program's capture module on winshim's wave input: what each failure
// tells the user, the block and format for mono and stereo devices, the
// bytes a recording delivers, and the release.
#include <gtest/gtest.h>

#include <ostream>
#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "capture/capture.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "memory/memory.h"
#include "display/display.h"
#include "gdi/gdi.h"
#include "tests/e2e/expected.h"
#include "tests/support/display_setup.h"
#include "user/window.h"
#include "winmm/caps.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = (uint8_t)(i * 7 + 3);
    return bytes;
}

class CaptureTest : public ::testing::Test {
protected:
    void Open(int channels, std::vector<uint8_t> bytes = Pattern(4096)) {
        clock::UseVirtual();
        faults::Configure({});
        memory::ResetForTests();
        winmm::CapsOverride caps;
        caps.channels = (WORD)channels;
        winmm::SetCapsOverride(caps);
        winmm::InstallSource(winmm::MakeBlocksSource(std::move(bytes)));
        trace::SetMask(trace::USER);
        trace::Capture(true);
    }
    void TearDown() override {
        CloseWaveInput();
        FreeTraceBuffer();
        faults::Configure({});
        winmm::InstallSource(nullptr);
        winmm::SetCapsOverride({});
        trace::Capture(false);
        trace::SetMask(0);
        clock::UseReal();
    }
    // The message boxes shown so far, as the trace wrote them.
    std::vector<std::string> Messages() {
        std::vector<std::string> boxes;
        std::string text = trace::TakeCaptured();
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl - start);
            if (line.rfind("MessageBoxA(", 0) == 0) boxes.push_back(line);
            start = nl + 1;
        }
        return boxes;
    }
    // The wave input's start-up in the program's order: the device's
    // capabilities and the block, the display's trace buffer for it (the
    // block given back when it fails), then the device opened.
    static int StartWaveInput() {
        if (InitWaveInput() != 0) return 1;
        if (CreateTraceBuffer() != 0) {
            FreeSampleBlock();
            return 1;
        }
        return OpenWaveInput();
    }
    bool Done() const { return (WaveHeader.dwFlags & WHDR_DONE) != 0; }
};

// Where each failure is met: start-up stops at it; a failed hand-over is
// reported and start-up, done before it, stands.
struct WaveFailure {
    const char *name;
    const char *faults;
    bool at_start_up;
    e2e::Message message;
};

void PrintTo(const WaveFailure &c, std::ostream *os) { *os << c.name; }

class WaveFailures : public CaptureTest, public ::testing::WithParamInterface<WaveFailure> {};

TEST_P(WaveFailures, ShowTheirMessageOnce) {
    const WaveFailure &c = GetParam();
    Open(1);
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse(c.faults, &rules, &error)) << error;
    faults::Configure(rules);
    EXPECT_EQ(StartWaveInput(), c.at_start_up ? 1 : 0);
    if (!c.at_start_up) QueueWaveBlock();
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message.Line() + "1"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveFailures,
    ::testing::Values(WaveFailure{"NoDriver", "waveInGetDevCapsA=6", true, e2e::message::kNoDriver},
                      WaveFailure{"NoBlockMemory", "GlobalAlloc=0", true, e2e::message::kBlockMemory},
                      WaveFailure{"NoTraceMemory", "LocalAlloc=0", true, e2e::message::kBlockMemory},
                      WaveFailure{"FormatRefused", "waveInOpen=32", true, e2e::message::kOpenRefused32},
                      WaveFailure{"BadDevice", "waveInOpen=11", true, e2e::message::kOpenRefused11},
                      WaveFailure{"PrepareOutOfMemory", "waveInPrepareHeader=7", true, e2e::message::kPrepareNoMemory},
                      WaveFailure{"PrepareOther", "waveInPrepareHeader=11", true, e2e::message::kPrepareFailed11},
                      WaveFailure{"AddBuffer", "waveInAddBuffer=5", false, e2e::message::kAddBufferFailed5},
                      WaveFailure{"Start", "waveInStart=5", false, e2e::message::kStartFailed5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CaptureTest, NoDeviceAtAllIsTheDriverMessage) {
    Open(1);
    winmm::InstallSource(nullptr);
    EXPECT_EQ(StartWaveInput(), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{e2e::message::kNoDriver.Line() + "1"});
}

// A failed trace buffer gives the block memory back; nothing else is freed.
TEST_F(CaptureTest, FailedTraceBufferFreesTheBlock) {
    Open(1);
    faults::Configure({faults::Rule{"LocalAlloc", 1, false, true, 0}});
    EXPECT_EQ(StartWaveInput(), 1);
    EXPECT_EQ(memory::LiveBlocks(), 0u);
}

struct Layout {
    int channels;  // what the device reports
    WORD stereo;
    DWORD size;
    uint64_t block_us;  // 512 bytes at the recording rate
};

void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.channels << " ch, stereo " << c.stereo << ", " << c.size << " bytes";
}

class Layouts : public CaptureTest, public ::testing::WithParamInterface<Layout> {};

// The block and the recording rate follow the channel count: 512 bytes are
// 46.4 ms of mono or 23.2 ms of stereo at 11,025 samples per second.
TEST_P(Layouts, FollowTheChannelCount) {
    const Layout &c = GetParam();
    Open(c.channels);
    ASSERT_EQ(StartWaveInput(), 0);
    EXPECT_EQ(StereoFlag, c.stereo);
    EXPECT_EQ(SampleSize, c.size);
    for (DWORD i = 0; i < SampleSize; ++i) ASSERT_EQ(SampleData[i], 0x80) << i;
    for (DWORD i = 0; i < SampleSize; ++i) ASSERT_EQ(TraceBuffer[i], 0) << i;
    EXPECT_EQ(WaveHeader.dwBufferLength, 512u);
    QueueWaveBlock();
    clock::Advance(c.block_us - 1000);
    EXPECT_FALSE(Done());
    clock::Advance(2000);
    EXPECT_TRUE(Done());
    EXPECT_EQ(WaveHeader.dwBytesRecorded, 512u);
    EXPECT_TRUE(Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, Layouts,
                         ::testing::Values(Layout{1, 0, 512, 46440}, Layout{2, 1, 1024, 23220},
                                           Layout{0, 0, 512, 46440}, Layout{6, 1, 1024, 23220}));

// Each recording takes the next 512 bytes of the source unchanged; in
// stereo the block's second half keeps the zero line.
TEST_F(CaptureTest, RecordingsDeliverTheSourceBlockAfterBlock) {
    std::vector<uint8_t> bytes = Pattern(1024);
    Open(2, bytes);
    ASSERT_EQ(StartWaveInput(), 0);
    for (int block = 0; block < 2; ++block) {
        QueueWaveBlock();
        clock::Advance(24000);
        ASSERT_TRUE(Done()) << block;
        for (int i = 0; i < 512; ++i) ASSERT_EQ(SampleData[i], bytes[512 * block + i]) << block << ":" << i;
        for (int i = 512; i < 1024; ++i) ASSERT_EQ(SampleData[i], 0x80) << i;
    }
    QueueWaveBlock();  // the source is used up: no further recording completes
    clock::Advance(100000);
    EXPECT_FALSE(Done());
}

TEST_F(CaptureTest, CloseTakesTheBlockBackAndClearsItsFlags) {
    Open(1);
    ASSERT_EQ(StartWaveInput(), 0);
    QueueWaveBlock();
    clock::Advance(10000);  // half recorded
    CloseWaveInput();
    EXPECT_EQ(WaveIn, (HWAVEIN)NULL);
    EXPECT_EQ(WaveHeader.dwFlags, 0u);
    EXPECT_EQ(SampleData, (BYTE *)NULL);
    EXPECT_EQ(memory::LiveBlocks(), 1u);  // the trace buffer is the release routine's
    FreeTraceBuffer();
    EXPECT_EQ(memory::LiveBlocks(), 0u);
    CloseWaveInput();  // a second close does nothing
    clock::Advance(100000);
    EXPECT_EQ(WaveHeader.dwFlags, 0u);
}

}  // namespace

// The frame tick on a real recording: nothing while the block records,
// then one frame from the recorded bytes, and the block goes back to the
// device.
namespace {

TEST_F(CaptureTest, FramesFollowTheRecordings) {
    Open(1, std::vector<uint8_t>(2048, 0xA0));  // +32: a flat line at y = 132
    OpenDisplayResources();
    ASSERT_EQ(StartWaveInput(), 0);
    QueueWaveBlock();
    const gdi::Surface &client = user::FromHwnd(MainWindow)->client_surface;
    int frames = 0;
    for (int tick = 0; tick < 10; ++tick) {  // 100 ms of 10 ms ticks: two 46 ms blocks
        clock::Advance(10000);
        bool done = Done();
        DrawFrame();
        if (done) {
            ++frames;
            EXPECT_EQ(WaveHeader.dwFlags & (WHDR_DONE | WHDR_INQUEUE), (DWORD)WHDR_INQUEUE);
            EXPECT_EQ(client.Row(132)[100], 0x0000ffu);
        }
    }
    EXPECT_EQ(frames, 2);
    EXPECT_TRUE(Messages().empty());
    CloseWaveInput();
    CloseDisplayResources();
}

}  // namespace
