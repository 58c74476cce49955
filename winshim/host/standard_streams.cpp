#include "host/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/program_name.h"

namespace winshim::host {

bool GuardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, so this one: those below it are open.
        const int got = open("/dev/null", O_RDONLY);
        if (got < 0) return false;
        if (got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
    return true;
}

int FinishStandardOutput(int status) {
    // A write that failed while printing leaves the stream's error flag,
    // and errno as that write set it unless a later call changed it.
    int error = 0;
    if (std::ferror(stdout)) error = errno ? errno : EIO;
    errno = 0;
    if (std::fflush(stdout) != 0 && error == 0) error = errno ? errno : EIO;
    if (std::fclose(stdout) != 0 && error == 0 && errno != EBADF) error = errno ? errno : EIO;
    if (error != 0) {
        std::fprintf(stderr, "%s: write error: %s\n", program_name::Get().c_str(), std::strerror(error));
        return 1;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) return 1;
    return status;
}

}  // namespace winshim::host
