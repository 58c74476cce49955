// The program itself on the headless desktop: WinMain run in virtual time
// with a script, recording raw blocks, and its trace read afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/png.h"
#include "backend/script.h"
#include "core/trace.h"
#include "resources/resources.h"
#include "user/window.h"
#include "winmm/caps.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

size_t CountLines(const std::string &trace, const std::string &start) {
    size_t n = 0, at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (trace.compare(at, start.size(), start) == 0) ++n;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

TEST(Program, RunsHalfASecondThenClosesWithTheWindow) {
    resources::Install(&winshim_program_resources);
    // A sine in 8-bit unsigned samples, plenty of 512-byte blocks of it.
    std::vector<uint8_t> bytes(512 * 40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(static_cast<double>(i) * 0.3)));
    }
    winmm::InstallSource(winmm::MakeBlocksSource(std::move(bytes)));
    winmm::CapsOverride stereo;
    stereo.channels = 2;
    winmm::SetCapsOverride(stereo);
    backend::Script script;
    std::string error;
    std::string shot = ::testing::TempDir() + "/user_program_test.png";
    ASSERT_TRUE(backend::ParseScript("wait 500\nshot " + shot + " client\n", &script, &error)) << error;
    headless::SetScript(std::move(script));
    ASSERT_TRUE(backend::StartBackend("headless", &error)) << error;

    trace::SetMask(trace::USER | trace::WINMM);
    trace::Capture(true);
    char command_line[] = "";
    int status = WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, command_line, SW_SHOWDEFAULT);
    std::string trace = trace::TakeCaptured();
    if (const char *dump = std::getenv("USER_PROGRAM_TRACE")) {
        if (FILE *f = std::fopen(dump, "w")) {
            std::fputs(trace.c_str(), f);
            std::fclose(f);
        }
    }
    trace::Capture(false);
    trace::SetMask(0);

    EXPECT_EQ(status, 0);
    // A block, 512 bytes of 8-bit stereo at 11,025 frames a second, lasts
    // 23.2 ms, and is drawn and handed back the moment it is done (the
    // device's wake brings the timer's tick): a frame every 23.2 ms, the
    // 21st at 487.6 ms.
    EXPECT_EQ(CountLines(trace, "GetDC(hwnd(1)) = hdc(window 1)"), 21u);
    // Released once, by WM_DESTROY when the script's end closed the window.
    EXPECT_EQ(CountLines(trace, "KillTimer(hwnd(1), 1490) = 1"), 1u);
    EXPECT_EQ(CountLines(trace, "waveInClose("), 1u);
    EXPECT_EQ(CountLines(trace, "PostQuitMessage(0) = void"), 1u);
    EXPECT_EQ(CountLines(trace, "MessageBoxA("), 0u);
    EXPECT_EQ(user::LiveWindows(), 0u);
    // The oscilloscope's traces are on the client area it left.
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(backend::ReadPng(shot, &pixels, &width, &height, &error)) << error;
    EXPECT_EQ(width, 506);
    EXPECT_EQ(height, 212);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0xffffffu), static_cast<ptrdiff_t>(pixels.size()));
    EXPECT_TRUE(headless::ScriptFinished());
    backend::StopBackend();
    winmm::InstallSource(nullptr);
    winmm::SetCapsOverride({});
}

}  // namespace
