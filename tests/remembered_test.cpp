// The remembered choices' file: where it is, the lines it reads and the
// ones it names and ignores, and writing one key while keeping everything
// else, whole, through a symbolic link and into a folder still missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/remembered.h"

using namespace winshim::host;

namespace {

// A file that cannot be opened gives an empty string, not an error, so it is the comparison with
// the expected text that fails.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it. An existing file is truncated.
void WriteWhole(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The variables a path case sees, in place of the process's own environment. It is global because
// FromTable is a plain function and can capture nothing.
std::map<std::string, std::string> g_env;
// Answers as getenv does: nullptr for a name that is not set, but a pointer to "" for one set to
// nothing, so the two can be told apart. The pointer is into g_env and dies when the table is
// replaced.
const char *FromTable(const char *name) {
    auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

struct PathCase {
    const char *name;
    std::map<std::string, std::string> env;
    const char *want;
};

class Path : public ::testing::TestWithParam<PathCase> {};

TEST_P(Path, FollowsTheBaseDirectoryRules) {
    // The whole table is replaced, so no variable of an earlier case is left behind.
    g_env = GetParam().env;
    EXPECT_EQ(RememberedPath(FromTable, "korvane"), GetParam().want);
}

// An empty or relative XDG_CONFIG_HOME counts as not set: "cfg" with HOME "/home/u" gives the path
// under /home/u/.config. With neither variable there is no path, told by an empty string.
INSTANTIATE_TEST_SUITE_P(
    Remembered, Path,
    ::testing::Values(
        PathCase{"config_home", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/korvane/settings"},
        PathCase{"home_only", {{"HOME", "/home/u"}}, "/home/u/.config/korvane/settings"},
        PathCase{"empty_config_home",
                 {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
                 "/home/u/.config/korvane/settings"},
        PathCase{"relative_config_home",
                 {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
                 "/home/u/.config/korvane/settings"},
        PathCase{"nowhere", {}, ""}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// Collects the warnings in the order they are given. The fixed path is the one the expected
// warnings begin with.
std::vector<std::string> Parse(const std::string &text, Remembered *out) {
    std::vector<std::string> warnings;
    *out = ParseRemembered(text, "/c/settings", [&](const std::string &w) { warnings.push_back(w); });
    return warnings;
}

TEST(Remembered, ReadsEveryKeyAndIgnoresWhatItDoesNotKnow) {
    Remembered r;
    // Only the first '=' splits a line, so the input's value keeps its own " = left". The CRLF
    // ending, the spaces around '=', the comment, the blank line and the unknown key must all pass
    // without a warning.
    EXPECT_TRUE(Parse("# mine\n\ninput=device:USB Mic = left\non-top=yes\r\nscale = 3\nposition=-20,1300\n"
                      "colour=blue\n",
                      &r)
                    .empty());
    // Each fallback differs from the value expected, so a key that was not read fails here too.
    EXPECT_EQ(r.input.value_or(""), "device:USB Mic = left");
    EXPECT_EQ(r.on_top.value_or(false), true);
    EXPECT_EQ(r.scale.value_or(0), 3);
    ASSERT_TRUE(r.position.has_value());
    EXPECT_EQ(r.position->x, -20);
    EXPECT_EQ(r.position->y, 1300);
}

TEST(Remembered, NamesEachBadLineByFileAndLineAndIgnoresIt) {
    Remembered r;
    const std::vector<std::string> warnings =
        Parse("scale=2\nscale=5\nnonsense\ninput=file:/music/a.wav\non-top=maybe\nposition=10\ninput=monitor\n", &r);
    // Lines count from 1, and the good first and last lines give no warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "/c/settings:2: scale '5' is not a whole number from 1 to 4",
                            "/c/settings:3: not a key=value line",
                            "/c/settings:4: input 'file:/music/a.wav' is not default, monitor, device:NAME, "
                            "app:NAME, demo or none",
                            "/c/settings:5: on-top 'maybe' is not yes or no",
                            "/c/settings:6: position '10' is not X,Y",
                        }));
    EXPECT_EQ(r.scale.value_or(0), 2);  // the good line before the bad one stands
    EXPECT_EQ(r.input.value_or(""), "monitor");
    // A key with only a bad value stays unset; it is not given a default.
    EXPECT_FALSE(r.on_top.has_value());
    EXPECT_FALSE(r.position.has_value());
}

struct SetCase {
    const char *name;
    const char *before;
    const char *key;
    const char *value;
    const char *after;
};

class Set : public ::testing::TestWithParam<SetCase> {};

TEST_P(Set, ReplacesTheKeyAndKeepsEveryOtherLine) {
    const SetCase &c = GetParam();
    EXPECT_EQ(WithSetting(c.before, c.key, c.value), c.after);
}

// The new line is written without the old one's spaces: " scale = 4" becomes "scale=2" in the same
// place. A last line without a newline gets one before the key is appended, or the two would run
// together. Of several copies the first takes the value and the rest go. An invalid "scale=9"
// stays when another key is set.
INSTANTIATE_TEST_SUITE_P(
    Remembered, Set,
    ::testing::Values(SetCase{"empty", "", "scale", "2", "scale=2\n"},
                      SetCase{"appended", "# mine\ncolour=blue", "on-top", "no", "# mine\ncolour=blue\non-top=no\n"},
                      SetCase{"replaced_in_place", "a=1\n scale = 4\nb=2\n", "scale", "2", "a=1\nscale=2\nb=2\n"},
                      SetCase{"later_copies_dropped", "scale=1\nx=y\nscale=3\n", "scale", "2", "scale=2\nx=y\n"},
                      SetCase{"bad_lines_kept", "nonsense\nscale=9\n", "input", "monitor",
                              "nonsense\nscale=9\ninput=monitor\n"},
                      SetCase{"commented_key_kept", "#scale=3\n", "scale", "1", "#scale=3\nscale=1\n"}),
    [](const ::testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

// Each test gets a new folder of its own, removed afterwards.
class Write : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "korvane_remembered_XXXXXX";
        // mkdtemp fills in the X's in place, so it needs a writable buffer, and dir_ is taken from
        // it only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Write permission comes back first, since entries cannot be removed from a folder without
        // it. After the ';' only rm's exit status counts.
        EXPECT_EQ(std::system(("chmod -R u+w '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str()), 0);
    }
    std::string dir_;
};

TEST_F(Write, MakesTheFolderAndTheFile) {
    const std::string path = dir_ + "/cfg/korvane/settings";
    std::string error;
    // Both cfg and korvane are missing here; the second write then has to keep the first one's
    // line.
    ASSERT_TRUE(WriteSetting(path, "scale", "2", &error)) << error;
    ASSERT_TRUE(WriteSetting(path, "on-top", "yes", &error)) << error;
    EXPECT_EQ(ReadWhole(path), "scale=2\non-top=yes\n");
}

TEST_F(Write, ReplacesTheFileWholeKeepingItsOtherLinesAndMode) {
    const std::string path = dir_ + "/settings";
    WriteWhole(path, "# my notes\ncolour=blue\nscale=4\n");
    // Set explicitly, so the mode does not depend on the umask of the test run.
    chmod(path.c_str(), 0600);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string error;
    ASSERT_TRUE(WriteSetting(path, "scale", "1", &error)) << error;
    EXPECT_EQ(ReadWhole(path), "# my notes\ncolour=blue\nscale=1\n");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over it, not written in place
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(Write, ThroughASymbolicLinkReplacesItsTarget) {
    // A settings file kept elsewhere (a dotfiles repository) and linked in,
    // by a relative link.
    mkdir((dir_ + "/dotfiles").c_str(), 0755);
    mkdir((dir_ + "/cfg").c_str(), 0755);
    WriteWhole(dir_ + "/dotfiles/korvane", "colour=blue\n");
    // The target is relative to the link's own folder, cfg, not to the working directory, so
    // resolving it from anywhere else would miss the file.
    ASSERT_EQ(symlink("../dotfiles/korvane", (dir_ + "/cfg/settings").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteSetting(dir_ + "/cfg/settings", "input", "monitor", &error)) << error;
    struct stat link;
    // lstat describes the link itself; stat would follow it and never report a link.
    ASSERT_EQ(lstat((dir_ + "/cfg/settings").c_str(), &link), 0);
    // A rename over the link's own path would leave a plain file here and the target unchanged.
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadWhole(dir_ + "/dotfiles/korvane"), "colour=blue\ninput=monitor\n");
}

TEST_F(Write, AFolderThatCannotBeMadeSaysWhy) {
    // The config home is a file: not even root can make a folder in it.
    WriteWhole(dir_ + "/plain", "x\n");
    const std::string path = dir_ + "/plain/korvane/settings";
    std::string error;
    EXPECT_FALSE(WriteSetting(path, "scale", "1", &error));
    // The message names the settings path asked for, not the folder that failed, followed by the
    // system's text for ENOTDIR.
    EXPECT_EQ(error, path + ": Not a directory");
    EXPECT_EQ(ReadWhole(dir_ + "/plain"), "x\n");
}

TEST_F(Write, AMissingFileRemembersNothingSilently) {
    std::vector<std::string> warnings;
    Remembered r = ReadRemembered(dir_ + "/none/settings", [&](const std::string &w) { warnings.push_back(w); });
    EXPECT_TRUE(warnings.empty());
    // This asks whether each value is present, not what it is: an on_top holding false would still
    // count as remembered.
    EXPECT_FALSE(r.input || r.on_top || r.scale || r.position);
}

}  // namespace
