// The choices the user made in the main window's window menu, and the
// window's last place, kept between runs in a small text file:
// $XDG_CONFIG_HOME/PROGRAM/settings (~/.config/PROGRAM/settings when the
// variable is unset, empty or relative), one `key=value` a line:
//
//   input=SOURCE      a WINSHIM_WAVEIN value other than a file or a stream
//   on-top=yes|no     the main window stays above the others
//   scale=1..4        the zoom
//   position=X,Y      the main window's outer top-left corner on the screen
//
// Blank lines and lines starting with '#' mean nothing.  A line that cannot
// be read is reported (file and line) and ignored; lines with keys of no
// meaning here are kept as they stand whenever the file is written again.
//
// Writing replaces the file whole: a new file beside it renamed over it, so
// that a reader never sees half a file; where the path is a symbolic link,
// the file it points to is replaced and the link stays.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace winshim::host {

struct Remembered {
    std::optional<std::string> input;
    std::optional<bool> on_top;
    std::optional<int> scale;
    struct Place {
        int x = 0, y = 0;
    };
    std::optional<Place> position;
};

// The file's path for this environment (`get` is getenv, or a table in
// tests) and the program's name (the folder); "" when neither
// XDG_CONFIG_HOME nor HOME says where.
using EnvGet = const char *(*)(const char *name);
std::string RememberedPath(EnvGet get, const std::string &program);

// Reads `text` as the file's contents; each line that cannot be read is
// told to `warn` as "PATH:LINE: what is wrong".
Remembered ParseRemembered(const std::string &text, const std::string &path,
                           const std::function<void(const std::string &)> &warn);

// Reads the file; a file that is not there remembers nothing, silently.
Remembered ReadRemembered(const std::string &path, const std::function<void(const std::string &)> &warn);

// `text` with `key` set to `value`: the key's first line replaced (later
// lines of the same key dropped), or a line added at the end; every other
// line kept.
std::string WithSetting(const std::string &text, const std::string &key, const std::string &value);

// Sets `key` to `value` in the file at `path` as it is now, keeping the
// rest, and writes it whole (making its folder when missing).  False with
// *error ("PATH: reason") when it cannot be written; the old file is then
// as it was.
bool WriteSetting(const std::string &path, const std::string &key, const std::string &value, std::string *error);

}  // namespace winshim::host
