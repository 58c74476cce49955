#include "winmm/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace winshim::winmm {

std::string PrintablePath(const std::string &path) {
    std::string s = path;
    for (char &c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return s;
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

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("is a directory");

    // Read to the end: the size from fstat is only a hint (the file may be a
    // pipe, or change while it is read).  One byte past the limit tells a
    // file that is too large; the buffer never grows beyond that.
    const size_t most = static_cast<size_t>(limit) + 1;
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > limit) return fail(too_large);
    try {
        bytes->reserve(regular ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16);
        for (;;) {
            if (bytes->size() == bytes->capacity()) {
                if (bytes->size() >= most) break;
                bytes->reserve(std::min(most, bytes->capacity() * 2));
            }
            const size_t have = bytes->size();
            const size_t want = std::min(bytes->capacity() - have, size_t{1} << 24);
            bytes->resize(have + want);
            const ssize_t got = ::read(fd, bytes->data() + have, want);
            if (got < 0) {
                bytes->resize(have);
                if (errno == EINTR) continue;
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
