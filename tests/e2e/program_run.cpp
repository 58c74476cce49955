/*
 * Runs the program as a child process in a fresh directory and turns what it leaves behind into
 * something tests can search. StartKorvane lays out the directory, settings and script, then
 * forks; FinishKorvane waits for that child and reads its trace and stderr from the same
 * directory, so each Started is finished once. The trace comes back as lines, on which the Trace
 * searches and Frames work by index. The directories are noted in one shared list and outlive the
 * run, so that shots can still be read, until the test program exits.
 */
#include "e2e/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "backend/png.h"

extern char **environ;

namespace e2e {

namespace {

constexpr size_t kBlockBytes = 512;  // one recording of the blocks source
constexpr unsigned kRunSeconds = 60; // a run that hangs is killed after this

bool StartsWith(const std::string &line, const std::string &start) {
    // A line shorter than the start compares unequal and does not throw, and an empty start
    // matches every line.
    return line.compare(0, start.size(), start) == 0;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The runs' directories go when the test program ends, unless E2E_KEEP is
// set (to look at the traces and shots of a failure).
std::vector<std::string> g_dirs;

void RemoveDirs() {
    if (std::getenv("E2E_KEEP") != nullptr) return;
    for (const std::string &dir : g_dirs) std::filesystem::remove_all(dir);
}

std::string TracePath(const std::string &dir) { return dir + "/trace"; }
std::string ErrorsPath(const std::string &dir) { return dir + "/stderr"; }

void KeepUntilExit(const std::string &dir) {
    // Registered once, with the first directory. g_dirs was constructed before this, so it is
    // destroyed only after RemoveDirs has run.
    if (g_dirs.empty()) std::atexit(RemoveDirs);
    g_dirs.push_back(dir);
}

}  // namespace

std::string ReplaceDir(std::string text, const std::string &dir) {
    // The search resumes behind the inserted text, so a directory whose own name held "$DIR" would
    // not be expanded again and again. With dir "/tmp/a", a match at 0 continues from 6.
    for (size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at + dir.size())) {
        text.replace(at, 4, dir);
    }
    return text;
}

std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWhole(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

size_t Trace::Count(const std::string &start, size_t from, size_t to) const {
    size_t n = 0;
    for (size_t i = from; i < lines_.size() && i < to; ++i) n += StartsWith(lines_[i], start);
    return n;
}

size_t Trace::Find(const std::string &start, size_t from) const {
    for (size_t i = from; i < lines_.size(); ++i) {
        if (StartsWith(lines_[i], start)) return i;
    }
    return npos;
}

size_t Trace::FindLast(const std::string &start) const {
    // The index is tested before it is decremented, so the body sees size - 1 down to 0, and an
    // empty trace never enters it.
    for (size_t i = lines_.size(); i-- > 0;) {
        if (StartsWith(lines_[i], start)) return i;
    }
    return npos;
}

std::vector<size_t> Trace::FindAll(const std::string &start) const {
    std::vector<size_t> found;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (StartsWith(lines_[i], start)) found.push_back(i);
    }
    return found;
}

std::vector<std::string> Trace::Only(const std::vector<std::string> &starts, size_t from, size_t to) const {
    std::vector<std::string> kept;
    for (size_t i = from; i < lines_.size() && i < to; ++i) {
        for (const std::string &s : starts) {
            if (StartsWith(lines_[i], s)) {
                kept.push_back(lines_[i]);
                // A line that matches several starts is kept once.
                break;
            }
        }
    }
    return kept;
}

std::string Trace::OnceInOrder(const std::vector<std::string> &starts) const {
    size_t previous = 0;
    for (const std::string &s : starts) {
        size_t n = Count(s);
        if (n != 1) return "\"" + s + "\" comes " + std::to_string(n) + " times, not once";
        size_t at = Find(s);
        if (at < previous) return "\"" + s + "\" comes too early, at line " + std::to_string(at + 1);
        previous = at;
    }
    return "";
}

std::vector<Frame> Frames(const Trace &trace) {
    std::vector<Frame> frames;
    std::vector<size_t> adds = trace.FindAll("waveInAddBuffer(");
    // Begins at the second hand-over, since the first is the one at start-up; fewer than two give
    // no frames.
    for (size_t k = 1; k < adds.size(); ++k) {
        // The frame's own GetDC: the last one before its hand-over that is
        // not a menu command's clear (GetDC, Rectangle, ReleaseDC).
        size_t begin = Trace::npos;
        // Walks back from the line before this hand-over to the previous one: with hand-overs at
        // 10 and 20 it looks at 19 down to 10, so a GetDC of an earlier frame is never taken.
        for (size_t i = adds[k]; i-- > adds[k - 1];) {
            if (trace[i].rfind("GetDC(hwnd(1))", 0) != 0) continue;
            bool clear = i + 2 < trace.Size() && trace[i + 1].rfind("Rectangle(", 0) == 0 &&
                         trace[i + 2].rfind("ReleaseDC(", 0) == 0;
            if (!clear) {
                begin = i;
                break;
            }
        }
        // Without a GetDC of its own the frame is just its hand-over line, so frame k - 1 still
        // belongs to hand-over k.
        frames.push_back(Frame{begin == Trace::npos ? adds[k] : begin, adds[k]});
    }
    return frames;
}

Started StartKorvane(const std::vector<Setting> &settings, const std::string &script,
                     const std::vector<uint8_t> &blocks) {
    Started started;
    std::string pattern = ::testing::TempDir() + "korvane_e2e.XXXXXX";
    // mkdtemp writes the name it chose over the Xs, so it needs a writable, terminated buffer.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return started;
    }
    started.dir = dir.data();
    const std::string script_path = started.dir + "/script";
    const std::string trace_path = TracePath(started.dir);
    const std::string errors_path = ErrorsPath(started.dir);
    WriteWhole(script_path, ReplaceDir(script, started.dir));
    KeepUntilExit(started.dir);
    std::string recordings;
    // Blocks {0x80, 0xff} become 1024 bytes: 512 of the one, then 512 of the other.
    for (uint8_t fill : blocks) recordings.append(kBlockBytes, static_cast<char>(fill));
    WriteWhole(started.dir + "/blocks", recordings);

    // The test's environment without the platform's settings, then the
    // harness's, then the case's (which replace the harness's).
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "WINSHIM_", 8) != 0) env.emplace_back(*e);
    }
    std::vector<Setting> platform = {
        {"WINSHIM_VIDEO", "headless"},
        {"WINSHIM_TRACE", "all"},
        {"WINSHIM_TRACE_FILE", trace_path},
        {"WINSHIM_SCRIPT", script_path},
        {"WINSHIM_WAVEIN", "blocks:" + started.dir + "/blocks"},
    };
    for (const Setting &s : settings) {
        Setting replaced{s.name, ReplaceDir(s.value, started.dir)};
        bool found = false;
        for (Setting &p : platform) {
            // Matching by name keeps one entry per setting, and a name repeated in the settings
            // ends with its last value. FinishKorvane reads the trace from the run's directory
            // whatever WINSHIM_TRACE_FILE is set to here.
            if (p.name == s.name) {
                p = replaced;
                found = true;
            }
        }
        if (!found) platform.push_back(replaced);
    }
    for (const Setting &p : platform) env.push_back(p.name + "=" + p.value);
    std::vector<char *> envp;
    // These pointers lead into the strings of env, which must not change from here to execve.
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = KORVANE_BINARY;
    char *argv[] = {program, nullptr};

    started.pid = fork();
    if (started.pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        int err_fd = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        // A pending alarm survives execve, so it also ends a hung program: by SIGALRM's default
        // action, seen as status 128 + 14 = 142.
        alarm(kRunSeconds);
        execve(program, argv, envp.data());
        // _exit skips the exit handlers: the child has inherited RemoveDirs and the list, and exit
        // would delete the parent's directories.
        _exit(127);
    }
    if (started.pid < 0) ADD_FAILURE() << "could not run " << program;
    return started;
}

Outcome FinishKorvane(const Started &started, bool quiet) {
    Outcome run;
    run.dir = started.dir;
    int wstatus = 0;
    // A pid of -1 must not reach waitpid, which would take it to mean any child and could reap
    // another run's.
    if (started.pid <= 0 || waitpid(started.pid, &wstatus, 0) != started.pid) {
        ADD_FAILURE() << "could not run " << KORVANE_BINARY;
        return run;
    }
    run.exited = WIFEXITED(wstatus);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Read only after the wait, when the program can add nothing more.
    run.trace = Trace(SplitLines(ReadWhole(TracePath(run.dir))));
    run.errors = ReadWhole(ErrorsPath(run.dir));
    // Nothing here makes the program or the platform write to stderr, so
    // whatever is there (a sanitizer's report above all) is a failure.
    if (quiet) {
        EXPECT_EQ(run.errors, "") << "run directory: " << run.dir;
    }
    return run;
}

Outcome RunKorvane(const std::vector<Setting> &settings, const std::string &script,
                   const std::vector<uint8_t> &blocks) {
    return FinishKorvane(StartKorvane(settings, script, blocks));
}

Outcome RunKorvaneTelling(const std::vector<Setting> &settings, const std::string &script,
                          const std::vector<uint8_t> &blocks) {
    return FinishKorvane(StartKorvane(settings, script, blocks), false);
}

std::vector<uint8_t> Silence() { return std::vector<uint8_t>(200, 0x80); }

bool ReadShot(const std::string &path, Picture *picture, std::string *error) {
    return winshim::backend::ReadPng(path, &picture->pixels, &picture->width, &picture->height, error);
}

}  // namespace e2e
