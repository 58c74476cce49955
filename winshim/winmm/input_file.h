// Opening and reading the files and streams wave-input sources play from
// (sound files, raw PCM, raw blocks), with one-line errors that name them.
//
// Nothing here blocks without bound: files and FIFOs are opened without
// waiting for a writer, and every wait for bytes from a pipe, a FIFO or
// standard input is a WaitReadable of a bounded time, the one place where
// the platform sleeps on an input.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace winshim::winmm {

// The path as an error line shows it: control characters become '?'.
std::string PrintablePath(const std::string &path);

// Waits at most `timeout_ms` for `fd` to have bytes to read (or to reach its
// end, or fail): 1 when it has, 0 when the time ran out, -1 on an error.
// The platform's every wait on an input stream goes through here.
int WaitReadable(int fd, int timeout_ms);

// An input opened for reading: its descriptor, and whether it is a stream
// (a pipe, FIFO or character device: read at its writer's pace, no
// seeking) rather than a regular file.
struct OpenedInput {
    int fd = -1;
    bool stream = false;
};
// Opens `path` for reading without waiting for a FIFO's writer; "-" is
// standard input.  A stream's descriptor is non-blocking.  A directory, a
// terminal or a path that cannot be opened gives false with
// *error = "PATH: why".  The caller closes the descriptor (standard input's
// is a duplicate).
bool OpenInput(const std::string &path, OpenedInput *input, std::string *error);

// Reads up to `count` bytes from a stream, waiting in WaitReadable for them
// until some arrive, the stream ends (0) or `give_up` says to stop (-1 with
// errno EINTR); -1 on an error.  `give_up` is asked at least every 100 ms.
template <class GiveUp>
long ReadStream(int fd, void *out, unsigned long count, GiveUp give_up);

// Reads all of `path` (a regular file or a pipe) into *bytes.  A file larger
// than `limit` bytes, one that cannot be opened or read, or a directory
// gives false with *error = "PATH: why".  The buffer never grows past the
// limit, whatever size the file claims.
bool ReadInputFile(const std::string &path, uint64_t limit, std::vector<uint8_t> *bytes, std::string *error);

// One read without waiting: the bytes read, 0 at the end, -2 when none
// are there yet, -1 on an error.
long ReadStreamOnce(int fd, void *out, unsigned long count);

// How long a stream may stay silent while a file is being opened (its
// header) or read whole (raw blocks) before it is given up: 10 s (tests
// shorten it).
int StreamPatienceMs();
void SetStreamPatienceMs(int ms);
// The patience as a message says it: "10 s", "300 ms".
std::string StreamPatienceText();

template <class GiveUp>
long ReadStream(int fd, void *out, unsigned long count, GiveUp give_up) {
    // A FIFO reads as ended until its writer comes: read only once poll
    // says there is something (bytes, or the end after a writer left).
    for (;;) {
        const int ready = WaitReadable(fd, 100);
        if (ready < 0) return -1;
        if (ready > 0) {
            const long got = ReadStreamOnce(fd, out, count);
            if (got != -2) return got;
        }
        if (give_up()) {
            errno = EINTR;
            return -1;
        }
    }
}

}  // namespace winshim::winmm
