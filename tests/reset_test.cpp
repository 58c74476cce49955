// The one reset every fixture calls: whatever a test leaves behind in any
// part of winshim is gone after it, so that running a test binary whole
// gives each test what a fresh process would.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <string>

#include "backend/backend.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "memory/memory.h"
#include "tests/support/reset.h"
#include "user/menu_ui.h"
#include "user/msgbox.h"
#include "user/window.h"
#include "winmm/source.h"
#include "winmm/sources.h"

using namespace winshim;
using testing_reset::ResetAllForTests;

namespace {

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// RegisterClassA returns 0 for a class name that is already registered, so the result also tells
// whether an earlier registration survived.
bool RegisterPlainClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "resetTestClass";
    return RegisterClassA(&wc) != 0;
}

// Carries the handle from WaveDevice's leave to its check; both are plain function pointers, so
// their lambdas cannot capture it.
HWAVEIN g_device = nullptr;

// What one test may leave behind, and how the next would notice it.
struct Leftover {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    void (*leave)();
    void (*check)();
};

[[maybe_unused]] void PrintTo(const Leftover &c, std::ostream *os) { *os << c.name; }

const Leftover kLeftovers[] = {
    {"FaultRule", [] { faults::Configure({faults::Rule{.name = "CreatePen"}}); },
     [] {
         // The rule left behind names CreatePen, so an ordinary call that yields a pen shows the
         // rule is gone.
         HPEN pen = CreatePen(PS_SOLID, 1, 0);
         EXPECT_NE(pen, nullptr);
         DeleteObject(pen);
     }},
    {"TraceCapture",
     [] {
         trace::SetMask(trace::ALL);
         trace::Capture(true);
         WS_TRACE(GDI, "a line of the test before");
     },
     [] {
         EXPECT_EQ(trace::g_mask, 0u);
         EXPECT_EQ(trace::TakeCaptured(), "");
         // A line written now goes to the sink, not to a capture.
         std::FILE *sink = std::tmpfile();
         ASSERT_NE(sink, nullptr);
         trace::SetSink(sink);
         trace::Write("a line of this test");
         // The sink is taken back before fclose, or trace would keep a pointer to a closed stream.
         trace::SetSink(nullptr);
         EXPECT_EQ(trace::TakeCaptured(), "");
         // The position moves with each write, buffered or not, so no flush or rewind is needed to
         // see that the line arrived.
         EXPECT_GT(std::ftell(sink), 0);
         std::fclose(sink);
     }},
    {"WindowAndClass",
     [] {
         ASSERT_TRUE(RegisterPlainClass());
         EXPECT_NE(CreateWindowExA(0, "resetTestClass", "left", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                   nullptr, nullptr, nullptr),
                   nullptr);
     },
     [] {
         EXPECT_EQ(user::LiveWindows(), 0u);
         EXPECT_TRUE(RegisterPlainClass()) << "the class is still registered";
     }},
    {"QueuedMessage", [] { PostQuitMessage(3); },
     [] {
         MSG msg{};
         // Streaming the message number tells a surviving WM_QUIT from some other message.
         EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "message " << msg.message;
     }},
    {"GdiObject", [] { CreatePen(PS_SOLID, 1, 0); }, [] { EXPECT_EQ(gdi::LiveObjects(), 0u); }},
    {"MemoryBlock", [] { GlobalAlloc(GMEM_MOVEABLE, 16); }, [] { EXPECT_EQ(memory::LiveBlocks(), 0u); }},
    {"WaveDevice",
     [] {
         clock::UseVirtual();
         winmm::InstallSource(winmm::MakeDemoSource());
         // Mono, 8 bits at 11025 Hz: one byte a frame, hence 11025 bytes a second and a block
         // align of 1.
         WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
         ASSERT_EQ(waveInOpen(&g_device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
     },
     [] {
         // The stale handle is tried before a new device is opened, because handle numbers start
         // over and the new device could answer to the old value.
         EXPECT_EQ(waveInClose(g_device), MMSYSERR_INVALHANDLE);
         EXPECT_EQ(waveInGetNumDevs(), 0u);
         EXPECT_FALSE(clock::IsVirtual());
         // The next device is the first again.
         winmm::InstallSource(winmm::MakeDemoSource());
         WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
         HWAVEIN device = nullptr;
         ASSERT_EQ(waveInOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
         // Tracing starts after the open, so that the capture holds the line of the close and
         // nothing else.
         trace::SetMask(trace::WINMM);
         trace::Capture(true);
         waveInClose(device);
         EXPECT_EQ(trace::TakeCaptured(), "waveInClose(hwavein(1)) = 0\n");
     }},
    {"MessageBoxRecord", [] { user::RecordMessageBox("left", "behind", MB_OK); },
     [] { EXPECT_TRUE(user::TakeMessageBoxes().empty()); }},
    {"MenuBarLayer", [] { user::InstallMenus(); }, [] { EXPECT_FALSE(backend::g_menu_command); }},
};

class Reset : public ::testing::TestWithParam<Leftover> {
protected:
    void SetUp() override { ResetAllForTests(); }
    // The checks leave things too, such as a registered class, an installed source and a trace
    // mask, and this clears them.
    void TearDown() override { ResetAllForTests(); }
};

TEST_P(Reset, LeavesNothingForTheNextTest) {
    // An ASSERT that fails inside leave returns from that lambda only; the reset and the check
    // still run.
    GetParam().leave();
    ResetAllForTests();
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Leftovers, Reset, ::testing::ValuesIn(kLeftovers),
                         [](const ::testing::TestParamInfo<Leftover> &info) { return std::string(info.param.name); });

}  // namespace
