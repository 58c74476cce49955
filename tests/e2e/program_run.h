// build/korvane run as a separate process on the headless screen, the way
// tools outside it see it: a table of settings, an automation script, and
// afterwards its exit status, its trace and the shots it took.  Each run
// gets a directory of its own; "$DIR" in the script and in the settings
// stands for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The lines of a trace, with the few searches the tests need.  A line is
// matched by its beginning, so "waveInClose(" finds every call and
// "KillTimer(hwnd(1), 1490) = 1" one exact result.
class Trace {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    explicit Trace(std::vector<std::string> lines = {}) : lines_(std::move(lines)) {}

    const std::vector<std::string> &Lines() const { return lines_; }
    size_t Size() const { return lines_.size(); }
    const std::string &operator[](size_t i) const { return lines_[i]; }

    // Lines beginning with `start` in [from, to).
    size_t Count(const std::string &start, size_t from = 0, size_t to = npos) const;
    // The first such line at or after `from`, or npos.
    size_t Find(const std::string &start, size_t from = 0) const;
    // The last such line, or npos.
    size_t FindLast(const std::string &start) const;
    // Every such line's index.
    std::vector<size_t> FindAll(const std::string &start) const;
    // The lines beginning with any of `starts`, in trace order.
    std::vector<std::string> Only(const std::vector<std::string> &starts, size_t from = 0,
                                  size_t to = npos) const;
    // Empty when `starts` occur in this order (other lines between them
    // allowed), each exactly once in the whole trace; else what is wrong.
    std::string OnceInOrder(const std::vector<std::string> &starts) const;

private:
    std::vector<std::string> lines_;
};

// One drawn frame: DrawFrame ends every frame it draws by handing the block
// back, so a frame is the lines from its GetDC through that
// waveInAddBuffer.  The hand-over at start-up is not a frame.
struct Frame {
    size_t begin;  // GetDC(hwnd(1))
    size_t end;    // waveInAddBuffer(...)
};
std::vector<Frame> Frames(const Trace &trace);

struct Setting {
    std::string name;
    std::string value;
};

struct Outcome {
    int status = -1;    // exit status; 128 + N for a death by signal N
    bool exited = false;  // ended by exiting, not by a signal's default action
    Trace trace;        // WINSHIM_TRACE=all
    std::string errors; // what it wrote on stderr
    std::string dir;    // its directory, for the shots
};

// A file's bytes (empty when it cannot be read), and a file written with
// `bytes`.
std::string ReadWhole(const std::string &path);
void WriteWhole(const std::string &path, const std::string &bytes);
// `text` with every "$DIR" replaced by `dir`.
std::string ReplaceDir(std::string text, const std::string &dir);

// Enough silent blocks (0x80) for any run here: 200 recordings, 9.3 s mono.
std::vector<uint8_t> Silence();

// Starts build/korvane headless with `settings` and `script` as
// WINSHIM_SCRIPT, and waits for it.  The harness sets WINSHIM_VIDEO=headless,
// WINSHIM_TRACE=all and WINSHIM_TRACE_FILE, and drops every other WINSHIM_
// variable of the test's own environment.  The device records `blocks`
// (WINSHIM_WAVEIN=blocks:...), one 512-byte recording per entry, each
// filled with that byte, unless `settings` name another WINSHIM_WAVEIN.
// A run that writes anything on stderr fails the test.
Outcome RunKorvane(const std::vector<Setting> &settings, const std::string &script,
               const std::vector<uint8_t> &blocks = Silence());

// The same in two steps, for a test that acts on the process while it
// runs: StartKorvane returns as soon as it is started, FinishKorvane waits
// for it to end.
struct Started {
    int pid = -1;
    std::string dir;
};
Started StartKorvane(const std::vector<Setting> &settings, const std::string &script,
                     const std::vector<uint8_t> &blocks = Silence());
// `quiet`: whether stderr must be empty (else the test reads what it says).
Outcome FinishKorvane(const Started &started, bool quiet = true);
// RunKorvane for a run that is to tell something on stderr: the test
// checks run.errors itself.
Outcome RunKorvaneTelling(const std::vector<Setting> &settings, const std::string &script,
                          const std::vector<uint8_t> &blocks = Silence());

// A client-area or screen shot, as 0x00RRGGBB pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// False (with *error) when the file is missing or not a PNG.
bool ReadShot(const std::string &path, Picture *picture, std::string *error);

// Colours as the shots hold them.
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kDarkGreen = 0x008000;

}  // namespace e2e
