// A main window on winshim's screen, the program's resources and pens, and
// a block from the capture stand-in: what a frame needs to be drawn.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "capture/capture.h"
#include "core/faults.h"
#include "core/trace.h"
#include "display/display.h"
#include "gdi/gdi.h"
#include "resources/resources.h"
#include "tests/support/display_setup.h"
#include "tests/support/fake_capture.h"
#include "tests/support/reset.h"
#include "user/window.h"

namespace testing_display {

constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kRed = 0xff0000;

// The byte whose magnitude is `m` (0…128), above the zero line for m ≤ 127.
inline BYTE ByteOfMagnitude(int m) { return m >= 128 ? 0x00 : (BYTE)(0x80 + m); }

class DisplayFixture {
public:
    void OpenDisplay(int stereo) {
        testing_reset::ResetAllForTests();
        OpenDisplayResources();
        fake_capture::Open(stereo);
        baseline_objects_ = winshim::gdi::LiveObjects();
    }

    void CloseDisplay() {
        CloseDisplayResources();
        fake_capture::Close();
        testing_reset::ResetAllForTests();
    }

    // One tick over a finished block.
    void Frame() {
        fake_capture::MarkDone();
        DrawFrame();
    }

    // Trace lines of one frame, the capture on only for it.
    std::vector<std::string> TracedFrame(unsigned mask = winshim::trace::GDI | winshim::trace::USER) {
        winshim::trace::SetMask(mask);
        winshim::trace::Capture(true);
        Frame();
        std::string text = winshim::trace::TakeCaptured();
        winshim::trace::Capture(false);
        winshim::trace::SetMask(0);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

    const winshim::gdi::Surface &Client() const { return winshim::user::FromHwnd(MainWindow)->client_surface; }
    uint32_t Px(int x, int y) const { return Client().Row(y)[x]; }
    int Width() const { return Client().width; }
    int Height() const { return Client().height; }

    void FillClient(uint32_t colour) {
        const auto &s = Client();
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) s.Row(y)[x] = colour;
        }
    }

    // Pixels of `colour` in column x / row y.
    int CountInColumn(int x, uint32_t colour) const {
        int n = 0;
        for (int y = 0; y < Height(); ++y) n += Px(x, y) == colour;
        return n;
    }
    int CountInRow(int y, uint32_t colour) const {
        int n = 0;
        for (int x = 0; x < Width(); ++x) n += Px(x, y) == colour;
        return n;
    }
    int CountAll(uint32_t colour) const {
        int n = 0;
        for (int y = 0; y < Height(); ++y) n += CountInRow(y, colour);
        return n;
    }

    size_t baseline_objects_ = 0;
};

}  // namespace testing_display
