#include "core/output_file.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "core/shown.h"

namespace winshim {

int OpenOutputFile(const std::string &path, std::string *error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int why = errno;
    // O_NOFOLLOW refuses a link in the last place with ELOOP.
    if (why == ELOOP) {
        *error = Shown(path) + " is a symbolic link, which is not written through";
    } else {
        *error = "cannot write " + Shown(path) + ": " + std::strerror(why);
    }
    errno = why;
    return -1;
}

}  // namespace winshim
