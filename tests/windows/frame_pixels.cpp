// Every pixel the program draws, as this platform draws it: the main
// window made as the program makes it, a table of blocks fed through
// DrawFrame in every mode, and a table of single lines, each picture read
// back whole and written to a file.  Built for Linux (over winshim) and for
// 32-bit Windows (run under Wine); make test-wine runs both and compares the
// two files pixel for pixel (compare_pixels.cpp).
//
//   frame_pixels OUT
//
// The capture device takes no part: the block is filled here, marked done
// as the device marks it, and handed to DrawFrame; the stand-in's
// QueueWaveBlock takes it back.  The trace buffer is carried from frame to
// frame and mode to mode as the program carries it, and each mode starts on
// the window the menu's mode command leaves.  The blocks are made from
// integers only, so both builds feed the same bytes.
//
// The file: "KVPIXEL1", then the window's client width and height and the
// line canvas's width and height (32-bit little-endian), then one record per
// picture: which picture (0 the window, 1 the line canvas), a name (a length
// byte and that many characters), and the pixels that changed since the
// last record of that picture (a count, then for each its distance from the
// previous changed pixel, row by row, and its colour).  Counts and
// distances are unsigned LEB128; a colour is a byte indexing the colours
// met so far in the file, or 255 followed by the new colour's red, green
// and blue.  A record of picture 255 ends the file.  Both pictures start
// black.
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/transform.h"
#include "app/app.h"
#include "capture/capture.h"
#include "display/display.h"
#include "tests/support/fake_capture.h"

namespace {

// ---- The file

class PixelFile {
public:
    bool Open(const char *path) {
        file_ = std::fopen(path, "wb");
        if (file_) std::fwrite("KVPIXEL1", 1, 8, file_);
        return file_ != NULL;
    }
    void Word(uint32_t v) {
        unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                              (unsigned char)(v >> 24)};
        std::fwrite(b, 1, 4, file_);
    }
    void Number(uint32_t v) {
        do {
            int b = v & 0x7f;
            v >>= 7;
            std::fputc(v ? b | 0x80 : b, file_);
        } while (v);
    }
    // `now` against `before` (the last record's pixels, 0x00RRGGBB), which
    // becomes `now`.
    void Record(int picture, const std::string &name, const uint32_t *now, std::vector<uint32_t> *before) {
        std::fputc(picture, file_);
        std::fputc((int)name.size(), file_);
        std::fwrite(name.data(), 1, name.size(), file_);
        changed_.clear();
        for (size_t i = 0; i < before->size(); i++) {
            if ((now[i] & 0xffffff) != (*before)[i]) changed_.push_back((uint32_t)i);
        }
        Number((uint32_t)changed_.size());
        uint32_t next = 0;
        for (uint32_t i : changed_) {
            uint32_t colour = now[i] & 0xffffff;
            Number(i - next);
            next = i + 1;
            size_t c = 0;
            while (c < colours_.size() && colours_[c] != colour) c++;
            if (c < colours_.size() && c < 255) {
                std::fputc((int)c, file_);
            } else {
                std::fputc(255, file_);
                std::fputc((int)(colour >> 16), file_);
                std::fputc((int)(colour >> 8) & 0xff, file_);
                std::fputc((int)colour & 0xff, file_);
                colours_.push_back(colour);
            }
            (*before)[i] = colour;
        }
    }
    bool Close() {
        std::fputc(255, file_);
        bool ok = std::ferror(file_) == 0;
        return std::fclose(file_) == 0 && ok;
    }

private:
    FILE *file_ = NULL;
    std::vector<uint32_t> changed_;
    std::vector<uint32_t> colours_;
};

// A 32-bit top-down DIB section on a memory DC: a picture whose pixels can
// be read straight from memory (blue, green, red and a spare byte each).
struct Picture {
    int width = 0, height = 0;
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    HGDIOBJ old = NULL;
    uint32_t *bits = NULL;
    std::vector<uint32_t> last;  // as the last record left it

    bool Make(HDC like, int w, int h) {
        width = w;
        height = h;
        BITMAPINFO info;
        std::memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *p = NULL;
        bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &p, NULL, 0);
        dc = CreateCompatibleDC(like);
        if (bitmap == NULL || dc == NULL || p == NULL) return false;
        old = SelectObject(dc, bitmap);
        bits = (uint32_t *)p;
        last.assign((size_t)w * h, 0);
        return true;
    }
    void Free() {
        if (dc) {
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (bitmap) DeleteObject(bitmap);
    }
};

PixelFile Out;
Picture Window;  // the main window's client area, copied out after every frame
Picture Canvas;  // where the single lines are drawn

void RecordWindow(const std::string &name) {
    HDC hdc = GetDC(MainWindow);
    BitBlt(Window.dc, 0, 0, Window.width, Window.height, hdc, 0, 0, SRCCOPY);
    ReleaseDC(MainWindow, hdc);
    GdiFlush();
    Out.Record(0, name, Window.bits, &Window.last);
}

// ---- The blocks

// A 32-bit linear congruential generator (Numerical Recipes' constants).
uint32_t Next(uint32_t &state) { return state = state * 1664525u + 1013904223u; }

// The byte whose signed value is v (-128 … 127).
BYTE Sample(int v) { return (BYTE)(v ^ 0x80); }

// A triangle wave of amplitude a (0 … 127) and period p, at sample n.
int Triangle(int a, int p, int n) {
    int t = n % p, half = p / 2;
    int up = t < half ? t : p - t;  // 0 … half
    return half ? (2 * up - half) * a / half : 0;
}

const int FIXED_BLOCKS = 16, PEAK_BLOCKS = 129, RANDOM_BLOCKS = 120;
const int BLOCKS = FIXED_BLOCKS + PEAK_BLOCKS + RANDOM_BLOCKS;

// Block b of the table: the first BLOCK_BYTES bytes of the block, as the
// device writes them (stereo interleaves left and right), and its name.
std::string MakeBlock(int b, BYTE *block) {
    char name[64];
    if (b < FIXED_BLOCKS) {
        static const char *const names[FIXED_BLOCKS] = {
            "silence", "all 0x00", "all 0xff", "all 0x7f", "all 0x81", "all 0x1b", "all 0x1c", "all 0xe4",
            "0x00 and 0xff by turns", "left loud, right silent", "left silent, right loud", "square",
            "rising ramp", "falling ramp", "triangle", "impulses"};
        for (int n = 0; n < BLOCK_BYTES; n++) {
            BYTE v = 0x80;
            switch (b) {
            case 1: v = 0x00; break;
            case 2: v = 0xff; break;
            case 3: v = 0x7f; break;
            case 4: v = 0x81; break;
            case 5: v = 0x1b; break;  // below -100: y runs negative
            case 6: v = 0x1c; break;  // -100: y = 0
            case 7: v = 0xe4; break;  // +100
            case 8: v = n & 1 ? 0xff : 0x00; break;
            case 9: v = n & 1 ? 0x80 : 0x00; break;
            case 10: v = n & 1 ? 0x00 : 0x80; break;
            case 11: v = (n / 32) & 1 ? 0x20 : 0xe0; break;
            case 12: v = (BYTE)n; break;
            case 13: v = (BYTE)(255 - n); break;
            case 14: v = Sample(Triangle(127, 96, n)); break;
            case 15: v = n % 64 == 0 ? 0x00 : n % 64 == 33 ? 0xff : 0x80; break;
            default: break;
            }
            block[n] = v;
        }
        return names[b];
    }
    uint32_t state = 20241225u + (uint32_t)b * 7919u;
    if (b < FIXED_BLOCKS + PEAK_BLOCKS) {
        // Left peak p, right peak 128 - p: quiet noise and one sample at the peak.
        int p = b - FIXED_BLOCKS, q = 128 - p;
        for (int n = 0; n < BLOCK_BYTES; n++) {
            int limit = (n & 1 ? q : p) / 4 + 1;
            int v = (int)((Next(state) >> 16) % (uint32_t)limit);
            block[n] = Sample(Next(state) & 0x10000 ? -v : v);
        }
        block[2 * (Next(state) % 256)] = Sample(p == 128 ? -128 : (p & 1 ? -p : p));
        block[2 * (Next(state) % 256) + 1] = Sample(q == 128 ? -128 : (q & 1 ? -q : q));
        std::snprintf(name, sizeof name, "peaks %d and %d", p, q);
        return name;
    }
    int r = b - FIXED_BLOCKS - PEAK_BLOCKS;
    int amplitude = (int)(Next(state) % 129), period = 2 + (int)(Next(state) % 200);
    int walk = 0;
    for (int n = 0; n < BLOCK_BYTES; n++) {
        int v;
        switch (r % 4) {
        case 0: v = (int)(Next(state) >> 24) - 128; break;  // anything
        case 1: v = (int)(Next(state) >> 16) % (amplitude + 1) - amplitude / 2; break;
        case 2: v = Triangle(amplitude > 127 ? 127 : amplitude, period, n) + (int)(Next(state) >> 29) - 4; break;
        default:
            walk += (int)(Next(state) >> 28) - 8;
            v = walk = walk < -128 ? -128 : walk > 127 ? 127 : walk;
            break;
        }
        block[n] = Sample(v < -128 ? -128 : v > 127 ? 127 : v);
    }
    static const char *const kinds[4] = {"noise", "noise of amplitude", "noisy triangle of amplitude", "random walk"};
    if (r % 4 == 0 || r % 4 == 3) {
        std::snprintf(name, sizeof name, "random %d: %s", r, kinds[r % 4]);
    } else {
        std::snprintf(name, sizeof name, "random %d: %s %d", r, kinds[r % 4], amplitude);
    }
    return name;
}

// ---- The frames

const char *const ModeNames[] = {"oscilloscope", "spectrum", "folding", "sting", "bar"};

// Every mode, and each hand-over of the trace buffer that shows in a
// picture: the spectrum's first erase along the oscilloscope's trace, the
// oscilloscope's along what the spectrum and then the needles left, the
// spectrum's along the needles' peaks.
const BYTE ModeOrder[] = {MODE_OSCILLOSCOPE, MODE_SPECTRUM, MODE_FOLDING, MODE_STING,
                          MODE_OSCILLOSCOPE, MODE_BAR,      MODE_STING,   MODE_SPECTRUM};

// What the menu's mode command does: the new mode, and the window cleared
// by a rectangle in a fresh surface's default pen and brush.
void SelectMode(BYTE mode) {
    DisplayMode = mode;
    HDC hdc = GetDC(MainWindow);
    Rectangle(hdc, 0, 0, WindowWidth, WindowHeight);
    ReleaseDC(MainWindow, hdc);
}

int DrawFrames() {
    int frames = 0;
    for (int stereo = 0; stereo <= 1; stereo++) {
        fake_capture::Open(stereo);
        const char *device = stereo ? "stereo" : "mono";
        for (BYTE mode : ModeOrder) {
            SelectMode(mode);
            RecordWindow(std::string(device) + " " + ModeNames[mode] + ", chosen");
            for (int b = 0; b < BLOCKS; b++) {
                std::string name = MakeBlock(b, SampleData);
                fake_capture::MarkDone();
                DrawFrame();
                RecordWindow(std::string(device) + " " + ModeNames[mode] + ", block " + std::to_string(b) + ": " + name);
                frames++;
            }
        }
        fake_capture::Close();
    }
    return frames;
}

// ---- The lines

const int CANVAS_WIDTH = 160, CANVAS_HEIGHT = 120;
const int CX = 80, CY = 60;

struct Line {
    int x0, y0, x1, y1;
};

// Every direction from the middle of the canvas out to 24 pixels; the square
// of radius 150, whose lines leave the canvas on every side; seeded random
// lines crossing the canvas from near it and from far away; and short ones
// running down to the y the trace buffer hands back for a negative one
// (65536 less a little), as the oscilloscope draws them.
std::vector<Line> LineTable() {
    std::vector<Line> lines;
    for (int dy = -24; dy <= 24; dy++) {
        for (int dx = -24; dx <= 24; dx++) lines.push_back({CX, CY, CX + dx, CY + dy});
    }
    for (int k = -150; k < 150; k++) {
        lines.push_back({CX, CY, CX + k, CY - 150});
        lines.push_back({CX, CY, CX + 150, CY + k});
        lines.push_back({CX, CY, CX - k, CY + 150});
        lines.push_back({CX, CY, CX - 150, CY - k});
    }
    uint32_t state = 31337u;
    auto close_by = [&](int size) { return (int)(Next(state) % (uint32_t)(3 * size)) - size; };
    auto far_off = [&]() { return (int)(Next(state) % 140001u) - 70000; };
    // A braced list evaluates in order, so both compilers draw the same lines.
    for (int i = 0; i < 3000; i++) {
        lines.push_back({close_by(CANVAS_WIDTH), close_by(CANVAS_HEIGHT), close_by(CANVAS_WIDTH), close_by(CANVAS_HEIGHT)});
    }
    for (int i = 0; i < 1000; i++) lines.push_back({close_by(CANVAS_WIDTH), close_by(CANVAS_HEIGHT), far_off(), far_off()});
    for (int i = 0; i < 500; i++) lines.push_back({far_off(), far_off(), far_off(), far_off()});
    for (int i = 0; i < 500; i++) {
        int x = (int)(Next(state) % CANVAS_WIDTH), y = (int)(Next(state) % CANVAS_HEIGHT);
        int dx = (int)(Next(state) % 9), wrapped = 65536 - (int)(Next(state) % 200);
        lines.push_back({x, y, x + dx, wrapped});
    }
    return lines;
}

int DrawLines() {
    std::vector<Line> lines = LineTable();
    char name[96];
    for (const Line &l : lines) {
        BitBlt(Canvas.dc, 0, 0, CANVAS_WIDTH, CANVAS_HEIGHT, NULL, 0, 0, WHITENESS);
        MoveToEx(Canvas.dc, l.x0, l.y0, NULL);
        LineTo(Canvas.dc, l.x1, l.y1);
        GdiFlush();
        std::snprintf(name, sizeof name, "line (%d, %d) to (%d, %d)", l.x0, l.y0, l.x1, l.y1);
        Out.Record(1, name, Canvas.bits, &Canvas.last);
    }
    return (int)lines.size();
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

int Fail(const char *what) {
    std::fprintf(stderr, "frame_pixels: %s\n", what);
    return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    (void)hPrevInstance;
    (void)nCmdShow;
    // Where the pictures go: FRAME_PIXELS_OUT, since winshim's command line
    // is the platform's (a bare argument there names a sound file); on
    // Windows the command line does as well.
    const char *out_path = std::getenv("FRAME_PIXELS_OUT");
    if (out_path == NULL || out_path[0] == '\0') out_path = lpCmdLine;
    if (out_path == NULL || out_path[0] == '\0') return Fail("usage: FRAME_PIXELS_OUT=OUT frame_pixels");

    // The main window, its class and its start-up as the program has them,
    // but for the window procedure: nothing here waits for a tick.
    AppInstance = hInstance;
    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, "ICON_KORVANE");
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = "MENU_BAR";
    wc.lpszClassName = "korvaneClass";
    if (RegisterClassA(&wc) == 0) return Fail("RegisterClassA failed");
    WindowWidth = 512;
    WindowHeight = 256;
    MainWindow = CreateWindowExA(0, "korvaneClass", "Korvane", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, WindowWidth, WindowHeight, NULL, NULL, hInstance, NULL);
    if (MainWindow == NULL) return Fail("CreateWindowExA failed");
    ShowWindow(MainWindow, SW_SHOWNORMAL);
    UpdateWindow(MainWindow);
    if (InitSpectrumTables() != 0) return Fail("InitSpectrumTables failed");
    BluePen = CreatePen(PS_SOLID, 1, 0xff0000);
    RedPen = CreatePen(PS_SOLID, 1, 0x0000ff);
    WhitePen = CreatePen(PS_SOLID, 1, 0xffffff);
    for (int i = 0; i < FOLD_PICTURES; i++) {
        char name[24];  // room for any int, as the compiler counts
        std::snprintf(name, sizeof name, "BITMAP_FOLD%02d", i);
        FoldBitmaps[i] = LoadBitmapA(hInstance, name);
    }

    RECT client;
    GetClientRect(MainWindow, &client);
    HDC hdc = GetDC(MainWindow);
    bool made = Window.Make(hdc, client.right, client.bottom) && Canvas.Make(hdc, CANVAS_WIDTH, CANVAS_HEIGHT);
    ReleaseDC(MainWindow, hdc);
    if (!made) return Fail("cannot make the pictures to read back into");
    if (!Out.Open(out_path)) return Fail("cannot write the output file");
    Out.Word((uint32_t)Window.width);
    Out.Word((uint32_t)Window.height);
    Out.Word(CANVAS_WIDTH);
    Out.Word(CANVAS_HEIGHT);

    RecordWindow("the window, new");
    int frames = DrawFrames();
    int lines = DrawLines();
    bool written = Out.Close();

    Window.Free();
    Canvas.Free();
    for (int i = 0; i < FOLD_PICTURES; i++) DeleteObject(FoldBitmaps[i]);
    DeleteObject(BluePen);
    DeleteObject(RedPen);
    DeleteObject(WhitePen);
    FreeSpectrumTables();
    DestroyWindow(MainWindow);
    if (!written) return Fail("writing the output file failed");
    std::printf("%d frames and %d lines, client area %d x %d\n", frames, lines, Window.width, Window.height);
    return 0;
}
