// winshim's settings, injected failures and trace formatting.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/faults.h"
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
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, Settings,
    ::testing::Values(EnvCase{{}, true, "", 0}, EnvCase{{{"WINSHIM_TRACE", "gdi,mem"}}, true, "", trace::GDI | trace::MEM},
                      EnvCase{{{"WINSHIM_TRACE", "all"}}, true, "", trace::ALL},
                      EnvCase{{{"WINSHIM_TRACE", "gdi,sound"}}, false, "WINSHIM_TRACE:", 0},
                      EnvCase{{{"WINSHIM_TRACE", "gdi,"}}, false, "WINSHIM_TRACE:", 0},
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

}  // namespace
