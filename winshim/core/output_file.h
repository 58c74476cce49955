// A file the platform writes by a name it was given from outside (the
// trace, the bench timestamps): created or emptied, never written through a
// symbolic link, and not inherited by programs started from here.
#pragma once

#include <string>

namespace winshim {

// The descriptor, or -1 with *error one line naming the path and the
// reason, and errno as the failed open left it.
int OpenOutputFile(const std::string &path, std::string *error);

}  // namespace winshim
