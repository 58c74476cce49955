// The program's capture module on winshim's wave input: what each failure
// tells the user, the block and format for mono and stereo devices, the
// bytes a recording delivers, and the release.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "capture/capture.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "memory/memory.h"
#include "display/display.h"
#include "gdi/gdi.h"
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
    static std::string Box(const char *text, const char *caption) {
        return std::string("MessageBoxA(NULL, \"") + text + "\", \"" + caption + "\", MB_OK) = 1";
    }
    bool Done() const { return (WaveHeader.dwFlags & WHDR_DONE) != 0; }
};

struct InitFailure {
    const char *name;
    const char *faults;
    const char *text;
    const char *caption;
};

class InitFailures : public CaptureTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailures, ShowTheirMessageOnceAndFail) {
    const InitFailure &c = GetParam();
    Open(1);
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse(c.faults, &rules, &error)) << error;
    faults::Configure(rules);
    EXPECT_EQ(InitWaveInput(), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{Box(c.text, c.caption)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitFailures,
    ::testing::Values(
        InitFailure{"NoDriver", "waveInGetDevCapsA=6", "Wave device driver was not installed or another error.",
                    "Wave device error"},
        InitFailure{"NoBlockMemory", "GlobalAlloc=0", "Not enough memory.", "Wave device error"},
        InitFailure{"NoTraceMemory", "LocalAlloc=0", "Not enough memory.", "Wave device error"},
        InitFailure{"FormatRefused", "waveInOpen=32", "Could not open device(20H)", "Wave device error"},
        InitFailure{"BadDevice", "waveInOpen=2", "Could not open device(2H)", "Wave device error"},
        InitFailure{"PrepareOutOfMemory", "waveInPrepareHeader=7", "Wave device error.(1-7)", "Not enough memory."},
        InitFailure{"PrepareOther", "waveInPrepareHeader=11", "Wave device error.(1-11)", "Device error."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CaptureTest, NoDeviceAtAllIsTheDriverMessage) {
    Open(1);
    winmm::InstallSource(nullptr);
    EXPECT_EQ(InitWaveInput(), 1);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{Box("Wave device driver was not installed or another error.", "Wave device error")});
}

// A failed trace buffer gives the block memory back; nothing else is freed.
TEST_F(CaptureTest, FailedTraceBufferFreesTheBlock) {
    Open(1);
    faults::Configure({faults::Rule{"LocalAlloc", 1, false, true, 0}});
    EXPECT_EQ(InitWaveInput(), 1);
    EXPECT_EQ(memory::LiveBlocks(), 0u);
}

struct QueueFailure {
    const char *name;
    const char *faults;
    const char *text;
    const char *caption;
};

class QueueFailures : public CaptureTest, public ::testing::WithParamInterface<QueueFailure> {};

TEST_P(QueueFailures, ShowTheirMessage) {
    const QueueFailure &c = GetParam();
    Open(1);
    ASSERT_EQ(InitWaveInput(), 0);
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse(c.faults, &rules, &error)) << error;
    faults::Configure(rules);
    QueueWaveBlock();
    EXPECT_EQ(Messages(), std::vector<std::string>{Box(c.text, c.caption)});
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueFailures,
                         ::testing::Values(QueueFailure{"AddBuffer", "waveInAddBuffer=5", "Wave device error.(2-5)",
                                                        "Device error."},
                                           QueueFailure{"Start", "waveInStart=6", "Wave device error.(2-6)",
                                                        "Sampling error."}),
                         [](const auto &info) { return std::string(info.param.name); });

struct Layout {
    int channels;  // what the device reports
    WORD stereo;
    DWORD size;
    uint64_t block_us;  // 512 bytes at the recording rate
};

class Layouts : public CaptureTest, public ::testing::WithParamInterface<Layout> {};

// The block and the recording rate follow the channel count: 512 bytes are
// 46.4 ms of mono or 23.2 ms of stereo at 11,025 samples per second.
TEST_P(Layouts, FollowTheChannelCount) {
    const Layout &c = GetParam();
    Open(c.channels);
    ASSERT_EQ(InitWaveInput(), 0);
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
    ASSERT_EQ(InitWaveInput(), 0);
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
    ASSERT_EQ(InitWaveInput(), 0);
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
    ASSERT_EQ(InitWaveInput(), 0);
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
