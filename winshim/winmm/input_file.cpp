/*
 * Opens sound inputs and reads them whole into memory, turning each failure into one line of text
 * that starts with the input's name. ReadInputFile takes a descriptor from OpenInput, which also
 * decides whether it is a stream. A stream then alternates between WaitReadable and
 * ReadStreamOnce, while a regular file is read straight through. The only shared state is the
 * patience, an atomic read anew for each of ReadInputFile's waits.
 */
#include "winmm/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace winshim::winmm {

std::string PrintablePath(const std::string &path) {
    std::string s = path;
    for (char &c : s) {
        // Without the cast, where char is signed, the bytes of a UTF-8 letter would be negative
        // and turn into '?': 0xC3 would compare as -61.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return s;
}

namespace {
std::atomic<int> g_patience_ms{10000};
}  // namespace

int StreamPatienceMs() { return g_patience_ms.load(); }
void SetStreamPatienceMs(int ms) { g_patience_ms.store(ms); }
std::string StreamPatienceText() {
    const int ms = StreamPatienceMs();
    // 10000 gives "10 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int WaitReadable(int fd, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so that a poll restarted after a signal waits only for what is
    // left of the time.
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Held at 0 or more because poll takes a negative timeout as no limit at all.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        // A hang-up or an error also counts as ready; the read that follows tells which it was.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

long ReadStreamOnce(int fd, void *out, unsigned long count) {
    for (;;) {
        const ssize_t got = ::read(fd, out, count);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        return -1;
    }
}

bool OpenInput(const std::string &path, OpenedInput *input, std::string *error) {
    *input = OpenedInput{};
    const std::string shown = path == "-" ? "standard input" : PrintablePath(path);
    auto fail = [&](const std::string &why) {
        *error = shown + ": " + why;
        // `why` already holds the text for errno, so this close cannot change the reason reported.
        if (input->fd >= 0) ::close(input->fd);
        input->fd = -1;
        return false;
    };
    // O_NONBLOCK: opening a FIFO does not wait for its writer.
    input->fd = path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (input->fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(input->fd, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a directory");
    if (::isatty(input->fd)) return fail("is a terminal, not a sound file or stream");
    input->stream = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    const int flags = ::fcntl(input->fd, F_GETFL);
    // A file opened above loses its O_NONBLOCK again; a stream on standard input gains it, so that
    // a read finding nothing returns -2 instead of sleeping.
    if (flags >= 0) ::fcntl(input->fd, F_SETFL, input->stream ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    return true;
}

bool ReadInputFile(const std::string &path, uint64_t limit, std::vector<uint8_t> *bytes, std::string *error) {
    bytes->clear();
    auto fail = [&](const std::string &why) {
        *error = PrintablePath(path) + ": " + why;
        bytes->clear();
        return false;
    };
    const std::string too_large = limit % (uint64_t{1} << 30) == 0
                                      ? "larger than " + std::to_string(limit >> 30) + " GiB"
                                      : "larger than " + std::to_string(limit) + " bytes";

    OpenedInput input;
    // The error already names the path; passing it through `fail` would name it twice.
    if (!OpenInput(path, &input, error)) return false;
    const int fd = input.fd;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));

    // Read to the end: the size from fstat is only a hint (the file may be a
    // pipe, or change while it is read).  One byte past the limit tells a
    // file that is too large; the buffer never grows beyond that.  A stream
    // that stays silent too long is given up.
    const size_t most = static_cast<size_t>(limit) + 1;
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > limit) return fail(too_large);
    try {
        // The extra byte leaves room for the read that finds the end: a 1000-byte file fills 1000
        // of 1001 bytes, and the next read returns 0 without the buffer growing.
        bytes->reserve(regular ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16);
        for (;;) {
            if (bytes->size() == bytes->capacity()) {
                // With a limit of 100000, a pipe's buffer goes from 65536 to 100001 bytes; once
                // that is full, the input is known to be too large.
                if (bytes->size() >= most) break;
                bytes->reserve(std::min(most, bytes->capacity() * 2));
            }
            const size_t have = bytes->size();
            const size_t want = std::min(bytes->capacity() - have, size_t{1} << 24);
            // Stays within the capacity, so nothing moves. The added bytes are zeros until read
            // into, so each path below cuts the size back to what really arrived.
            bytes->resize(have + want);
            // A FIFO reads as ended until its writer comes: a stream is read
            // only once poll says so.
            if (input.stream) {
                // The patience limits each silence, not the whole read: at 10 s, a stream sending
                // one byte every 9 s is still read to its end.
                const int ready = WaitReadable(fd, StreamPatienceMs());
                if (ready == 0) {
                    bytes->resize(have);
                    return fail("nothing arrived for " + StreamPatienceText());
                }
                if (ready < 0) {
                    bytes->resize(have);
                    return fail(std::string("cannot read: ") + std::strerror(errno));
                }
            }
            const long got = ReadStreamOnce(fd, bytes->data() + have, want);
            if (got == -2) {
                bytes->resize(have);
                continue;
            }
            if (got < 0) {
                // Shrinking allocates nothing, so errno is still the read's own on the next line.
                bytes->resize(have);
                return fail(std::string("cannot read: ") + std::strerror(errno));
            }
            bytes->resize(have + static_cast<size_t>(got));
            if (got == 0) break;
        }
    } catch (const std::bad_alloc &) {
        return fail("not enough memory to read the file");
    }
    if (bytes->size() > limit) return fail(too_large);
    return true;
}

}  // namespace winshim::winmm
