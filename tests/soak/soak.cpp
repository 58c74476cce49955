// The soak run: the program's WinMain in this process on the headless
// screen in virtual time, recording the demo signal, for FRAMES frames:
// every mode in turn, a mode switch every 1,000 frames, both dialogs opened
// and closed every 10,000, on a stereo or mono device 0.  Prints the
// counters (live GDI objects, live memory blocks and their bytes, heap in
// use, windows) after the first frame, after every 10,000th and after
// WinMain; exits 1 when
//   - GDI objects, memory blocks, their bytes or windows after any 10,000th
//     frame differ from after the first;
//   - heap in use after any 10,000th frame differs from after the first
//     10,000 (the first round, which uses every mode and both dialogs).
//     Over that round the platform fills what it keeps for reuse: each
//     bitmap a mode loads is decoded once, deleted GDI objects are kept
//     with their pixel storage for the next one, the dialog classes are
//     registered at the first dialog.  After it nothing may grow;
//   - GDI objects or memory blocks are left after WinMain, a message box
//     was shown, a dialog did not end with 1, or fewer frames were drawn.
//   soak FRAMES CHANNELS
//
// Frames are counted from the trace (one waveInAddBuffer each, after the
// one of start-up), read through a FILE that counts lines instead of
// keeping them, so the run's memory does not grow with its length.  Heap in
// use is malloc's count of bytes in use; the per-thread caches of freed
// blocks count as in use there, so the run turns them off (it starts
// itself again with GLIBC_TUNABLES set when they are on).
#include <windows.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/script.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "memory/memory.h"
#include "resources/resources.h"
#include "user/menu_ui.h"
#include "user/window.h"
#include "winmm/caps.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

constexpr long kModeEvery = 1000;
constexpr long kDialogsEvery = 10000;
constexpr long kDialogOpenFrames = 100;  // how long each dialog stays open
// Heap in use is taken as the least over this many frames: the device's
// queue of blocks is a std::deque, which holds a second node of 21 entries
// for one frame in 21, so single readings differ by that node.
constexpr long kHeapFrames = 100;
const char *const kModes[] = {"Oscilloscope", "Korvane", "Folding", "Sting", "Bar"};

struct Counters {
    size_t gdi_objects, memory_blocks, memory_bytes, heap_bytes, windows;
};

Counters Take() {
    return Counters{gdi::LiveObjects(), memory::LiveBlocks(), memory::BytesInUse(), mallinfo2().uordblks,
                    user::LiveWindows()};
}

void Print(const char *when, const Counters &c) {
    std::printf("  %-22s GDI objects %4zu  memory blocks %3zu (%7zu bytes)  heap in use %9zu bytes  windows %zu\n",
                when, c.gdi_objects, c.memory_blocks, c.memory_bytes, c.heap_bytes, c.windows);
}

// What the trace shows, counted line by line as it is written.
struct Tally {
    long frames_to_take = 0;
    long add_buffers = 0;  // waveInAddBuffer: start-up's, then one a frame
    long message_boxes = 0;
    long dialogs = 0;       // DialogBoxParamA returning 1
    long modes_checked = 0;  // CheckMenuItem ... MF_CHECKED
    std::vector<Counters> checkpoints;  // [0] after frame 1, [k] after frame k × kDialogsEvery
    std::vector<size_t> heap_lows;      // [k] the least heap in use over kHeapFrames frames from k × kDialogsEvery
} g_tally;

bool StartsWith(const char *s, size_t n, const char *prefix) {
    size_t p = std::strlen(prefix);
    return n >= p && std::memcmp(s, prefix, p) == 0;
}

ssize_t CountLine(void *, const char *buf, size_t size) {
    // The trace writes and flushes one whole line at a time.
    if (StartsWith(buf, size, "waveInAddBuffer(")) {
        ++g_tally.add_buffers;
        // Taken inside the frame's hand-back, the same point every frame:
        // the frame's window DC is released, its pictures deleted.
        const long frame = g_tally.add_buffers - 1;
        if (frame >= kDialogsEvery && frame % kDialogsEvery < kHeapFrames) {
            const size_t k = static_cast<size_t>(frame / kDialogsEvery);
            if (k < g_tally.heap_lows.size()) g_tally.heap_lows[k] = std::min(g_tally.heap_lows[k], mallinfo2().uordblks);
        }
        if (frame == 1) {
            g_tally.checkpoints[0] = Take();
        } else if (frame % kDialogsEvery == 0 && frame <= g_tally.frames_to_take) {
            g_tally.checkpoints[static_cast<size_t>(frame / kDialogsEvery)] = Take();
        }
    } else if (StartsWith(buf, size, "MessageBoxA(")) {
        ++g_tally.message_boxes;
    } else if (StartsWith(buf, size, "DialogBoxParamA(")) {
        if (size >= 6 && std::memcmp(buf + size - 6, ") = 1\n", 6) == 0) ++g_tally.dialogs;
    } else if (StartsWith(buf, size, "CheckMenuItem(") && std::strstr(std::string(buf, size).c_str(), "MF_CHECKED)")) {
        ++g_tally.modes_checked;
    }
    return static_cast<ssize_t>(size);
}

// A block is 512 bytes of 8-bit samples at 11,025 frames a second (46.4 ms
// mono, 23.2 ms stereo); it is drawn at the first 10 ms tick after it is
// done and handed back then, so a frame comes every 50 ms mono, 30 ms stereo.
long FramePeriodMs(int channels) { return channels == 2 ? 30 : 50; }

// The script: at every 1,000th frame the next mode; at 2,500 and 7,500 of
// every 10,000 the About and the device information dialog, each closed
// with Enter 100 frames later; Exit kHeapFrames frames after the last.
std::string MakeScript(long frames, long period_ms) {
    std::string script;
    long at = 0;  // frames of virtual time the script has waited so far
    auto wait_until = [&](long frame) {
        if (frame > at) script += "wait " + std::to_string((frame - at) * period_ms) + "\n";
        at = frame;
    };
    int mode = 0;
    for (long f = kModeEvery; f < frames; f += kModeEvery / 4) {
        const long in_block = f % kDialogsEvery;
        if (f % kModeEvery == 0) {
            wait_until(f);
            mode = (mode + 1) % 5;
            script += std::string("menu Mode/") + kModes[mode] + "\n";
        } else if (in_block == kDialogsEvery / 4 || in_block == kDialogsEvery * 3 / 4) {
            wait_until(f);
            script += in_block == kDialogsEvery / 4 ? "menu Help/About\n" : "menu Help/Device Information\n";
            wait_until(f + kDialogOpenFrames);
            script += "key Enter\n";
        }
    }
    // On past the last frame for the heap's readings, then Exit.
    wait_until(frames + kHeapFrames);
    script += "wait 500\nmenu Exit/Exit\n";
    return script;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: soak FRAMES CHANNELS\n");
        return 2;
    }
    if (!std::getenv("GLIBC_TUNABLES")) {
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        execv("/proc/self/exe", argv);
        std::perror("soak: cannot start again without malloc's thread cache");
        return 1;
    }
    const long frames = std::atol(argv[1]);
    const int channels = std::atoi(argv[2]);
    if (frames < 2 * kDialogsEvery || frames % kDialogsEvery != 0 || (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "soak: FRAMES must be a multiple of %ld from %ld, CHANNELS 1 or 2\n", kDialogsEvery,
                     2 * kDialogsEvery);
        return 2;
    }
    g_tally.frames_to_take = frames;
    g_tally.checkpoints.resize(static_cast<size_t>(frames / kDialogsEvery) + 1);
    g_tally.heap_lows.assign(static_cast<size_t>(frames / kDialogsEvery) + 1, SIZE_MAX);

    // What the process entry sets up before WinMain (winshim/host/main.cpp).
    resources::Install(&winshim_program_resources);
    user::InstallFrame();
    user::InstallMenus();
    winmm::InstallSource(winmm::MakeDemoSource());
    winmm::CapsOverride caps;
    caps.channels = static_cast<WORD>(channels);
    winmm::SetCapsOverride(caps);
    backend::Script script;
    std::string error;
    if (!backend::ParseScript(MakeScript(frames, FramePeriodMs(channels)), &script, &error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }
    const size_t commands = script.commands.size();
    headless::SetScript(std::move(script));
    if (!backend::StartBackend("headless", &error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }
    cookie_io_functions_t io{nullptr, CountLine, nullptr, nullptr};
    std::FILE *counter = fopencookie(nullptr, "w", io);
    trace::SetSink(counter);
    trace::SetMask(trace::USER | trace::WINMM);
    const Counters before = Take();

    const auto start = std::chrono::steady_clock::now();
    char command_line[] = "";
    const int status = WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, command_line, SW_SHOWDEFAULT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    trace::SetMask(0);
    trace::SetSink(nullptr);
    std::fclose(counter);
    const Counters after = Take();
    const bool finished = headless::ScriptFinished();
    backend::StopBackend();

    const long drawn = g_tally.add_buffers - 1;
    std::printf("soak: %ld frames asked, %ld drawn, %d channel%s, %zu script commands, WinMain %d, %.2f s (%.0f frames/s)\n",
                frames, drawn, channels, channels == 2 ? "s" : "", commands, status, seconds, drawn / seconds);
    std::printf("  modes checked %ld, dialogs ended with 1: %ld, message boxes %ld\n", g_tally.modes_checked,
                g_tally.dialogs, g_tally.message_boxes);
    Print("before WinMain", before);
    const std::vector<Counters> &at = g_tally.checkpoints;
    const std::vector<size_t> &lows = g_tally.heap_lows;
    Print("after frame 1", at[0]);
    for (size_t k = 1; k < at.size(); ++k) {
        if (k == 1 || k == at.size() / 2 || k + 1 == at.size()) {
            Print(("after frame " + std::to_string(static_cast<long>(k) * kDialogsEvery)).c_str(), at[k]);
        }
    }
    Print("after WinMain", after);
    std::printf("  heap in use, the least over %ld frames from frame 10000: %zu bytes; from frame %ld: %zu bytes\n",
                kHeapFrames, lows[1], static_cast<long>(lows.size() - 1) * kDialogsEvery, lows.back());

    bool ok = true;
    auto expect = [&](bool good, const std::string &what) {
        if (!good) {
            std::printf("soak: FAILED: %s\n", what.c_str());
            ok = false;
        }
    };
    expect(status == 0 && finished, "WinMain did not end with 0 at the end of the script");
    expect(drawn >= frames, "fewer frames than asked");
    expect(g_tally.message_boxes == 0, "a message box was shown");
    expect(g_tally.dialogs == 2 * (frames / kDialogsEvery), "not every dialog was opened and closed");
    for (size_t k = 1; k < at.size(); ++k) {
        const Counters &c = at[k];
        expect(c.gdi_objects == at[0].gdi_objects && c.memory_blocks == at[0].memory_blocks &&
                   c.memory_bytes == at[0].memory_bytes && c.windows == at[0].windows,
               "objects, memory blocks or windows after frame " + std::to_string(static_cast<long>(k) * kDialogsEvery) +
                   " differ from after frame 1");
    }
    for (size_t k = 2; k < lows.size(); ++k) {
        expect(lows[k] == lows[1], "heap in use from frame " + std::to_string(static_cast<long>(k) * kDialogsEvery) +
                                       " differs from frame 10000 on");
    }
    // The main window stays until the process ends: Exit does not destroy it.
    expect(after.gdi_objects == before.gdi_objects && after.memory_blocks == before.memory_blocks &&
               after.memory_bytes == before.memory_bytes,
           "GDI objects or memory blocks left after WinMain");
    return ok ? 0 : 1;
}
