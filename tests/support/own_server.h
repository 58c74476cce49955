// The private sound servers of `make test-audio`, for tests that talk to
// them: which kind this run has (KORVANE_AUDIO_SERVER), and a server of a
// test's own beside the shared one (for tests that stop, kill or change
// it).  The including target defines KORVANE_PULSE_SCRIPTS and
// KORVANE_PIPEWIRE_SCRIPTS, the folders of tests/pulse and tests/pipewire.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/shell.h"

namespace test_support {

inline std::string Env(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}

// Which private server this run has: "pulseaudio", "pipewire" (with its
// PulseAudio service) or "pipewire-no-pulse".
inline std::string Server() {
    std::string server = Env("KORVANE_AUDIO_SERVER");
    return server.empty() ? "pulseaudio" : server;
}
inline bool ServerSpeaksPulse() { return Server() != "pipewire-no-pulse"; }
inline const char *ServerScripts() {
    return Server() == "pulseaudio" ? KORVANE_PULSE_SCRIPTS : KORVANE_PIPEWIRE_SCRIPTS;
}

// Sets (or, with nullopt, unsets) a variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
        if (const char *old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// A daemon of a test's own (tests/pulse/start.sh) beside the shared one, for
// tests that stop or kill it; this process talks to it while the object lives.
class OwnServer {
public:
    OwnServer() {
        std::string base = Env("KORVANE_PULSE_DIR");
        if (base.empty()) base = "/tmp";
        std::string templ = base + "/own.XXXXXX";
        std::vector<char> path(templ.begin(), templ.end());
        path.push_back('\0');
        if (!mkdtemp(path.data())) return;
        dir_ = path.data();
        int status = 0;
        const std::string flags = ServerSpeaksPulse() ? "" : " --no-pulse";
        std::string out = Shell(std::string(ServerScripts()) + "/start.sh " + dir_ + flags + " 2>&1", &status);
        if (status != 0) {
            error_ = out;
            return;
        }
        std::ifstream(dir_ + "/daemon.pid") >> pid_;
        if (Server() == "pulseaudio") {
            server_.emplace("PULSE_SERVER", "unix:" + dir_ + "/native");
        } else {
            runtime_.emplace("PIPEWIRE_RUNTIME_DIR", dir_);
            if (ServerSpeaksPulse()) server_.emplace("PULSE_SERVER", "unix:" + dir_ + "/pulse/native");
        }
    }
    ~OwnServer() {
        server_.reset();
        runtime_.reset();
        if (pid_ > 0) kill(pid_, SIGCONT);
        if (!dir_.empty()) Shell(std::string(ServerScripts()) + "/stop.sh " + dir_);
    }
    bool ok() const { return pid_ > 0; }
    const std::string &error() const { return error_; }
    pid_t pid() const { return pid_; }

private:
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    std::optional<ScopedEnv> server_;
    std::optional<ScopedEnv> runtime_;
};

}  // namespace test_support
