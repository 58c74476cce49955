// winshim's settings, injected failures, trace formatting, the program's
// name in messages and the clock read from several threads (also under ThreadSanitizer: make test-tsan).
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "core/bench_hooks.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/handles.h"
#include "core/program_name.h"
#include "core/shown.h"
#include "core/trace.h"
#include "host/settings.h"

using namespace winshim;

namespace {

struct FaultSpec {
    const char *text;
    bool ok;
    // For valid specs: which of calls 1…6 of "F" fail.
    const char *fails;  // e.g. "..x..." (x = fails)
};

void PrintTo(const FaultSpec &c, std::ostream *os) { *os << ::testing::PrintToString(std::string(c.text)); }

class FaultRules : public ::testing::TestWithParam<FaultSpec> {};

TEST_P(FaultRules, ParseAndApplyToCallCounts) {
    const FaultSpec &c = GetParam();
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_EQ(faults::Parse(c.text, &rules, &error), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    faults::Configure(rules);
    static faults::Point point{"F"};
    std::string got;
    for (int i = 0; i < 6; ++i) {
        uint32_t code = 0;
        got += faults::Hit(point, &code) ? 'x' : '.';
    }
    EXPECT_EQ(got, c.fails);
    faults::Configure({});
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FaultRules,
    ::testing::Values(FaultSpec{"F=7", true, "xxxxxx"}, FaultSpec{"F@3=0", true, "..x..."},
                      FaultSpec{"F@3+=5", true, "..xxxx"}, FaultSpec{"G=1", true, "......"},
                      FaultSpec{"G=1,F@1=2,F@6=2", true, "x....x"}, FaultSpec{"", true, "......"},
                      FaultSpec{"F", false, ""}, FaultSpec{"F@0=1", false, ""}, FaultSpec{"F@x=1", false, ""},
                      FaultSpec{"F=abc", false, ""}, FaultSpec{"=1", false, ""}, FaultSpec{"F=1,,G=2", false, ""},
                      FaultSpec{"F@2++=1", false, ""}, FaultSpec{"F-1=2", false, ""},
                      FaultSpec{"F=99999999999", false, ""}));

TEST(Faults, CodeOfTheMatchingRuleAndCountsRestartOnConfigure) {
    static faults::Point point{"waveInOpen"};
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse("waveInOpen@2=32", &rules, &error));
    faults::Configure(rules);
    uint32_t code = 0;
    EXPECT_FALSE(faults::Hit(point, &code));
    EXPECT_TRUE(faults::Hit(point, &code));
    EXPECT_EQ(code, 32u);
    faults::Configure(rules);  // counting starts again
    EXPECT_FALSE(faults::Hit(point, &code));
    EXPECT_TRUE(faults::Hit(point, &code));
    faults::Configure({});
}

struct EnvCase {
    std::map<std::string, std::string> env;
    bool ok;
    const char *error_prefix;
    unsigned mask;
    int scale = 1;  // WINSHIM_SCALE as read: 1 to 4, 0 for auto
};

void PrintTo(const EnvCase &c, std::ostream *os) {
    for (const auto &[name, value] : c.env) *os << name << "=" << ::testing::PrintToString(value) << " ";
    *os << (c.ok ? "read" : "refused");
}

const std::map<std::string, std::string> *g_env = nullptr;
const char *Lookup(const char *name) {
    auto it = g_env->find(name);
    return it == g_env->end() ? nullptr : it->second.c_str();
}

class Settings : public ::testing::TestWithParam<EnvCase> {};

TEST_P(Settings, AreReadOrNamedWhenMalformed) {
    const EnvCase &c = GetParam();
    g_env = &c.env;
    host::Settings s;
    std::string error;
    ASSERT_EQ(host::ReadSettings(Lookup, &s, &error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(s.trace_mask, c.mask);
        EXPECT_EQ(s.scale, c.scale);
    } else {
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
        // One printable line, whatever the value holds.
        EXPECT_TRUE(std::none_of(error.begin(), error.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
            << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, Settings,
    ::testing::Values(EnvCase{{}, true, "", 0}, EnvCase{{{"WINSHIM_TRACE", "gdi,mem"}}, true, "", trace::GDI | trace::MEM},
                      EnvCase{{{"WINSHIM_TRACE", "all"}}, true, "", trace::ALL},
                      EnvCase{{{"WINSHIM_TRACE", "gdi,sound"}}, false, "WINSHIM_TRACE:", 0},
                      EnvCase{{{"WINSHIM_TRACE", "gdi,"}}, false, "WINSHIM_TRACE:", 0},
                      // Found by fuzz_settings: control characters in a value broke the one line.
                      EnvCase{{{"WINSHIM_TRACE", "al\x04" "3l"}}, false, "WINSHIM_TRACE:", 0},
                      EnvCase{{{"WINSHIM_TRACE", "gdi\nsound"}}, false, "WINSHIM_TRACE:", 0},
                      EnvCase{{{"WINSHIM_FAULTS", "NetT\t"}}, false, "WINSHIM_FAULTS:", 0},
                      EnvCase{{{"WINSHIM_SCALE", "2\r\n"}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_WAVEIN_CAPS", "name=a,\x1b[2J"}}, false, "WINSHIM_WAVEIN_CAPS:", 0},
                      EnvCase{{{"WINSHIM_TRACE_FILE", ""}}, false, "WINSHIM_TRACE_FILE:", 0},
                      EnvCase{{{"WINSHIM_FAULTS", "CreatePen"}}, false, "WINSHIM_FAULTS:", 0},
                      EnvCase{{{"WINSHIM_WAVEIN", ""}}, false, "WINSHIM_WAVEIN:", 0},
                      EnvCase{{{"WINSHIM_WAVEIN_CAPS", "channels=two"}}, false, "WINSHIM_WAVEIN_CAPS:", 0},
                      EnvCase{{{"WINSHIM_WAVEIN_CAPS", "channels=1,formats=0x3"}}, true, "", 0},
                      EnvCase{{{"WINSHIM_SCALE", "4"}}, true, "", 0, 4}, EnvCase{{{"WINSHIM_SCALE", "auto"}}, true, "", 0, 0},
                      EnvCase{{{"WINSHIM_SCALE", "1"}}, true, "", 0, 1}, EnvCase{{{"WINSHIM_SCALE", "2"}}, true, "", 0, 2},
                      EnvCase{{{"WINSHIM_SCALE", "5"}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_SCALE", "0"}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_SCALE", ""}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_SCALE", "Auto"}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_SCALE", "auto2"}}, false, "WINSHIM_SCALE:", 0},
                      EnvCase{{{"WINSHIM_SCALE", "2x"}}, false, "WINSHIM_SCALE:", 0}));

INSTANTIATE_TEST_SUITE_P(
    Names, Settings,
    // A rule for a function the platform cannot fail would fail nothing.
    ::testing::Values(EnvCase{{{"WINSHIM_FAULTS", "CreatePen=0,Create=0"}}, false, "WINSHIM_FAULTS: 'Create'", 0},
                      EnvCase{{{"WINSHIM_FAULTS", "CreatePen=0,waveInOpen@2+=32"}}, true, "", 0},
                      EnvCase{{{"WINSHIM_BENCH", ""}}, false, "WINSHIM_BENCH:", 0}));

// Every platform function with a point can be named in a rule, and only
// those: the list the settings check against, against the sources.
TEST(Faults, TheFunctionsAreThoseWithAPoint) {
    std::vector<std::string> in_sources;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(KORVANE_SOURCE_DIR "/winshim")) {
        const std::string ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // WS_FAULT("Name", ...) and WS_DRAW_FAULT("Name", ...).
        for (const std::string macro : {"WS_FAULT(\"", "WS_DRAW_FAULT(\""}) {
            for (size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + 1)) {
                const size_t from = at + macro.size();
                in_sources.push_back(text.substr(from, text.find('"', from) - from));
            }
        }
    }
    std::sort(in_sources.begin(), in_sources.end());
    in_sources.erase(std::unique(in_sources.begin(), in_sources.end()), in_sources.end());
    std::vector<std::string> listed;
    for (std::string_view name : faults::Functions()) listed.emplace_back(name);
    EXPECT_EQ(listed, in_sources);
    EXPECT_GT(listed.size(), 40u);
    for (const std::string &name : listed) EXPECT_TRUE(faults::IsFunction(name)) << name;
    EXPECT_FALSE(faults::IsFunction("F"));
    EXPECT_FALSE(faults::IsFunction("createpen"));
}

// A value in an error line: quoted, control bytes escaped, cut at
// kShownMax bytes (never inside a character) with "...".
TEST(Shown, QuotesEscapesAndShortens) {
    EXPECT_EQ(Shown("gdi"), "'gdi'");
    EXPECT_EQ(Shown(""), "''");
    EXPECT_EQ(Shown("a\nb\x1b[2J\x7f"), "'a\\x0ab\\x1b[2J\\x7f'");
    EXPECT_EQ(Shown("caf\xc3\xa9"), "'caf\xc3\xa9'");
    EXPECT_EQ(Shown(std::string(kShownMax, 'x')), "'" + std::string(kShownMax, 'x') + "'");
    EXPECT_EQ(Shown(std::string(100000, 'x')), "'" + std::string(kShownMax, 'x') + "...'");
    // An e with an acute accent across the bound goes whole to the cut.
    EXPECT_EQ(Shown(std::string(kShownMax - 1, 'x') + "\xc3\xa9yz"), "'" + std::string(kShownMax - 1, 'x') + "...'");
}

// The whole line too: whatever a message holds, one printable line of
// bounded length.
TEST(Settings, MessagesAreOnePrintableBoundedLine) {
    EXPECT_EQ(host::OneLine("WINSHIM_X: 'a\r\nb'"), "WINSHIM_X: 'a\\x0d\\x0ab'");
    const std::string cut = host::OneLine(std::string(100000, 'y'));
    EXPECT_EQ(cut, std::string(host::kOneLineMax, 'y') + "...");
}

// The bench's timestamps are bounded: a run of any length writes at most
// kMaxLines lines.
TEST(Bench, WritesAtMostItsBoundOfLines) {
    const std::string path = ::testing::TempDir() + "korvane_bench_bound." + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(bench::Open(path, &error)) << error;
    WAVEHDR header{};
    for (uint64_t i = 0; i < bench::kMaxLines + 10; ++i) {
        bench::BlockDone(&header);
        bench::BlockTaken(&header);
        bench::PresentsDone(true);
    }
    std::ifstream in(path);
    uint64_t lines = 0, latencies = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
        latencies += line.rfind("latency ", 0) == 0;
    }
    EXPECT_EQ(lines, bench::kMaxLines);
    EXPECT_EQ(latencies, bench::kMaxLines - 2);  // after first-present and first-frame
    std::remove(path.c_str());
}

TEST(Trace, QuotesStringsWithCEscapes) {
    EXPECT_EQ(trace::Quote("Could not open device(20H)"), "\"Could not open device(20H)\"");
    EXPECT_EQ(trace::Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
    EXPECT_EQ(trace::Quote(nullptr), "NULL");
}

TEST(Trace, WritesOnlyTheCategoriesThatAreOn) {
    trace::SetMask(trace::GDI);
    trace::Capture(true);
    WS_TRACE(GDI, "LineTo(%s, %d, %d) = %d", "hdc(window 1)", 4, 100, 1);
    WS_TRACE(USER, "GetDC(hwnd(1)) = hdc(window 1)");
    EXPECT_EQ(trace::TakeCaptured(), "LineTo(hdc(window 1), 4, 100) = 1\n");
    trace::Capture(false);
    trace::SetMask(0);
}

// An owning table deletes what is still live when it is cleared and when it
// goes; what was removed is the caller's, and a cleared table starts again.
struct Counted {
    explicit Counted(int *alive) : alive_(alive) { ++*alive_; }
    ~Counted() { --*alive_; }
    int *alive_;
};

TEST(Handles, AnOwningTableDeletesWhatIsLiveOnClearAndWhenItGoes) {
    int alive = 0;
    Counted *removed = nullptr;
    {
        OwningHandleTable<Counted> table(TAG_WINDOW);
        uintptr_t a = table.Add(new Counted(&alive));
        table.Add(new Counted(&alive));
        EXPECT_EQ(table.Get(a)->alive_, &alive);
        table.Clear();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(table.Live(), 0u);
        uintptr_t c = table.Add(new Counted(&alive));
        EXPECT_EQ(c & 0xf, TAG_WINDOW);
        removed = table.Remove(table.Add(new Counted(&alive)));
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 1);
    delete removed;
    EXPECT_EQ(alive, 0);
}

}  // namespace

namespace {

// Virtual time moved by one thread while another reads it, as a device's
// pump reads the clock while the program's thread lets time pass: every
// listener runs once per due point, on the moving thread, and the reader
// never sees time go back.
TEST(Clock, VirtualTimeReadFromAnotherThreadOnlyMovesForward) {
    clock::UseVirtual();
    constexpr uint64_t kStepUs = 10000, kSteps = 200;
    uint64_t due = kStepUs;
    int runs = 0;
    const std::thread::id mover = std::this_thread::get_id();
    bool ran_elsewhere = false;
    int id = clock::AddListener({[&] { return due; }, [&] {
                                     ++runs;
                                     ran_elsewhere |= std::this_thread::get_id() != mover;
                                     due += kStepUs;
                                 }});
    bool backwards = false;
    std::thread reader([&] {
        uint64_t last = 0;
        for (;;) {
            uint64_t now = clock::Now();
            backwards |= now < last;
            last = now;
            if (now == kStepUs * kSteps) return;
            std::this_thread::yield();
        }
    });
    for (uint64_t i = 0; i < kSteps; ++i) clock::Advance(kStepUs);
    reader.join();
    clock::RemoveListener(id);
    clock::UseReal();
    EXPECT_EQ(runs, static_cast<int>(kSteps));
    EXPECT_FALSE(ran_elsewhere);
    EXPECT_FALSE(backwards);
}

// Real time is one clock for every thread: readings taken one after another
// under a lock, from four threads, never go back.
TEST(Clock, RealTimeIsOneClockForEveryThread) {
    clock::UseReal();
    std::mutex order;
    uint64_t last = 0;
    bool backwards = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard<std::mutex> hold(order);
                uint64_t now = clock::Now();
                backwards |= now < last;
                last = now;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(backwards);
    EXPECT_FALSE(clock::IsVirtual());
}

// The name messages begin with is argv[0]'s last part; an argv[0] that
// names nothing keeps the name there was.
struct NameCase {
    const char *argv0;
    const char *name;
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << (c.argv0 ? ::testing::PrintToString(std::string(c.argv0)) : std::string("NULL"));
}

class ProgramName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramName, IsTheLastPartOfArgvZero) {
    program_name::Set("before");
    program_name::Set(GetParam().argv0);
    EXPECT_EQ(program_name::Get(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Argv0, ProgramName,
                         ::testing::Values(NameCase{"/usr/local/bin/korvane", "korvane"},
                                           NameCase{"build/scope", "scope"}, NameCase{"plain", "plain"},
                                           NameCase{"dir/", "before"}, NameCase{"", "before"},
                                           NameCase{nullptr, "before"}));

// A wake raised by a listener stops the virtual time that AdvanceUntilWake
// lets pass at that listener's moment; without one it passes to the end,
// and a wake pending already stops it at once.
TEST(Clock, AdvanceUntilWakeStopsAtTheWakingRun) {
    clock::UseVirtual();
    clock::TakeWake();
    std::vector<uint64_t> due{10000, 25000, 60000};
    size_t next = 0;
    int id = clock::AddListener({[&] { return next < due.size() ? due[next] : UINT64_MAX; }, [&] {
                                     if (due[next] == 25000) clock::Wake();
                                     ++next;
                                 }});
    EXPECT_TRUE(clock::AdvanceUntilWake(100000));
    EXPECT_EQ(clock::Now(), 25000u);
    EXPECT_TRUE(clock::AdvanceUntilWake(100000));  // not taken yet: still pending
    EXPECT_EQ(clock::Now(), 25000u);
    EXPECT_TRUE(clock::TakeWake());
    EXPECT_FALSE(clock::TakeWake());
    EXPECT_FALSE(clock::AdvanceUntilWake(100000));
    EXPECT_EQ(clock::Now(), 100000u);
    EXPECT_EQ(next, 3u);
    clock::RemoveListener(id);
    clock::UseReal();
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Real time: the thread that serves the listeners sees the next one's due
// time and runs it once it is due; its wake is only noted, while a wake
// from another thread makes the wake descriptor readable until taken.
TEST(Clock, RealTimeListenersRunOnTheServingThreadAndWakesReachIt) {
    clock::UseReal();
    clock::TakeWake();
    clock::ServeListenersHere();
    EXPECT_TRUE(clock::ServesListeners());
    bool other_serves = true;
    std::thread([&] { other_serves = clock::ServesListeners(); }).join();
    EXPECT_FALSE(other_serves);

    const uint64_t at = clock::Now() + 2000;
    int runs = 0;
    int id = clock::AddListener({[&] { return runs ? UINT64_MAX : at; }, [&] {
                                     ++runs;
                                     clock::Wake();
                                 }});
    EXPECT_EQ(clock::NextDue(), at);
    if (clock::Now() < at) {
        clock::RunDue();
        EXPECT_EQ(runs, 0);
    }
    while (clock::Now() < at) std::this_thread::yield();
    clock::RunDue();
    clock::RunDue();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock::NextDue(), UINT64_MAX);
    EXPECT_FALSE(Readable(clock::WakeFd()));
    EXPECT_TRUE(clock::TakeWake());
    clock::RemoveListener(id);

    std::thread([] { clock::Wake(); }).join();
    EXPECT_TRUE(Readable(clock::WakeFd()));
    EXPECT_TRUE(clock::TakeWake());
    EXPECT_FALSE(Readable(clock::WakeFd()));
    EXPECT_FALSE(clock::TakeWake());
}

}  // namespace
