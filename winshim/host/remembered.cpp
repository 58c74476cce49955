/*
 * Reads and rewrites a small key=value text file that keeps a user's choices between runs. Reading
 * loads the whole file and hands it to ParseRemembered, which fills one optional field per
 * accepted setting and passes complaints to the caller's callback. Writing starts again from the
 * file's present text, lets WithSetting change one key, and puts the result in place through a
 * temporary file and a rename. Nothing is cached here, so each call works from the file as it then
 * stands.
 */
#include "host/remembered.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace winshim::host {

namespace {

// The carriage return counts as blank, so lines from a file with CRLF ends parse like plain ones.
// For a string of blanks a meets b and the result is empty.
std::string Trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// A final newline adds no empty last line: "a\nb\n" and "a\nb" both give two lines. Empty lines in
// between are kept, so line numbers and rewritten text stay true.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The key of a `key=value` line, "" for a line that has none.
std::string KeyOf(const std::string &line) {
    const std::string t = Trimmed(line);
    if (t.empty() || t[0] == '#') return "";
    const size_t eq = t.find('=');
    return eq == std::string::npos ? "" : Trimmed(t.substr(0, eq));
}

// A whole number, optionally negative, that fits an int.
bool Integer(const std::string &s, int *out) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    // Refuses the empty string and a lone "-". Eleven characters is the length of "-2147483648",
    // and the cap keeps v far inside a long long.
    if (i == s.size() || s.size() > 11) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (s[0] == '-') v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// What may be remembered as the source: what the window menu offers, never
// a file or a stream, which may be gone or mean something else next time.
bool RememberableInput(const std::string &v) {
    if (v == "default" || v == "monitor" || v == "demo" || v == "none") return true;
    for (const char *prefix : {"device:", "app:"}) {
        const size_t n = std::strlen(prefix);
        // The size test asks for at least one character after the prefix, so "device:" alone is
        // refused.
        if (v.size() > n && v.compare(0, n, prefix) == 0) return true;
    }
    return false;
}

// Where writing `path` must go: the file a symbolic link points to, link
// after link (a relative target is relative to the link's folder).
std::string FinalTarget(std::string path) {
    // The limit ends a circle of links; the path returned then still fails to open, and
    // WriteSetting reports that.
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        // readlink fails on a plain file and on a missing one alike, so a link to a file not yet
        // made still resolves to the place where it is to be created.
        if (n < 0) return path;
        std::string target(buf, static_cast<size_t>(n));
        if (target.empty() || target[0] != '/') {
            const size_t slash = path.rfind('/');
            target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
        path = target;
    }
    return path;
}

// Makes every missing folder of `dir`.
bool MakeFolders(const std::string &dir) {
    if (dir.empty()) return true;
    struct stat st;
    // stat succeeded here, so errno is set by hand to give the caller a reason to report.
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    const size_t slash = dir.rfind('/');
    // mkdir makes one level at a time, so parents come first: for /a/b/c the calls go down to /a,
    // and slash > 0 stops them at the root.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash))) return false;
    // Another process may make the folder between stat and mkdir, hence EEXIST is no failure.
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool ReadText(const std::string &path, std::string *text, int *error) {
    text->clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = errno;
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    // The outcome and errno are taken before fclose, which may change errno.
    const bool ok = !std::ferror(f);
    *error = ok ? 0 : errno;
    std::fclose(f);
    return ok;
}

}  // namespace

std::string RememberedPath(EnvGet get, const std::string &program) {
    const char *config = get("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory
    // rules say.
    if (config && config[0] == '/') return std::string(config) + "/" + program + "/settings";
    const char *home = get("HOME");
    if (home && home[0]) return std::string(home) + "/.config/" + program + "/settings";
    return "";
}

// For a repeated key the last acceptable line wins; a refused line leaves the earlier value in
// place.
Remembered ParseRemembered(const std::string &text, const std::string &path,
                           const std::function<void(const std::string &)> &warn) {
    Remembered r;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trimmed(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        auto bad = [&](const std::string &why) { warn(path + ":" + std::to_string(i + 1) + ": " + why); };
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            bad("not a key=value line");
            continue;
        }
        // The first '=' alone splits the line, so input=device:a=b gives the value device:a=b.
        const std::string key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
        if (key == "input") {
            if (RememberableInput(value)) {
                r.input = value;
            } else {
                bad("input '" + value + "' is not default, monitor, device:NAME, app:NAME, demo or none");
            }
        } else if (key == "on-top") {
            if (value == "yes" || value == "no") {
                r.on_top = value == "yes";
            } else {
                bad("on-top '" + value + "' is not yes or no");
            }
        } else if (key == "scale") {
            if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
                r.scale = value[0] - '0';
            } else {
                bad("scale '" + value + "' is not a whole number from 1 to 4");
            }
        } else if (key == "position") {
            const size_t comma = value.find(',');
            Remembered::Place p;
            // Integer may fill p.x before the second half fails, so r.position is set only after
            // both succeed. "10, -20" is accepted; "1,2,3" is not, since "2,3" is no integer.
            if (comma != std::string::npos && Integer(Trimmed(value.substr(0, comma)), &p.x) &&
                Integer(Trimmed(value.substr(comma + 1)), &p.y)) {
                r.position = p;
            } else {
                bad("position '" + value + "' is not X,Y");
            }
        }
        // Any other key belongs to someone else (a later version): kept, unread.
    }
    return r;
}

Remembered ReadRemembered(const std::string &path, const std::function<void(const std::string &)> &warn) {
    std::string text;
    int error = 0;
    if (!ReadText(path, &text, &error)) {
        if (error != ENOENT && error != ENOTDIR) warn(path + ": " + std::strerror(error));
        return Remembered{};
    }
    return ParseRemembered(text, path, warn);
}

std::string WithSetting(const std::string &text, const std::string &key, const std::string &value) {
    std::string out;
    bool set = false;
    for (const std::string &line : Lines(text)) {
        // KeyOf trims, so " scale = 2" matches the key scale and is rewritten without its spaces.
        if (KeyOf(line) == key) {
            if (set) continue;
            out += key + "=" + value + "\n";
            set = true;
        } else {
            // A last line without a newline gains one here, which keeps an added key from running
            // into it.
            out += line + "\n";
        }
    }
    if (!set) out += key + "=" + value + "\n";
    return out;
}

bool WriteSetting(const std::string &path, const std::string &key, const std::string &value, std::string *error) {
    const std::string target = FinalTarget(path);
    auto fail = [&](int code) {
        *error = path + ": " + std::strerror(code);
        return false;
    };
    std::string text;
    int code = 0;
    // A missing file counts as empty text. Any other read error must stop here, or the rename
    // would replace the existing settings with this one key.
    if (!ReadText(target, &text, &code) && code != ENOENT) return fail(code);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash);
    if (!MakeFolders(dir)) return fail(errno);
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    std::string temp = target + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    temp = name.data();
    // The file keeps its permissions; a new one gets the usual 0644 less the umask.
    struct stat st;
    mode_t mode = 0644;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. A umask of 077 turns
        // 0644 into 0600.
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    // mkostemp creates the file as 0600, so the wanted mode has to be set explicitly.
    fchmod(fd, mode);
    const std::string data = WithSetting(text, key, value);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so ENOSPC stands in. The code is saved before
            // close and unlink can overwrite errno.
            const int e = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temp.c_str());
            return fail(e);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents. close runs even after a failed fsync, and the fsync error is the one
    // reported.
    const int synced = fsync(fd) == 0 ? 0 : errno;
    const int closed = close(fd) == 0 ? 0 : errno;
    if (synced || closed) {
        unlink(temp.c_str());
        return fail(synced ? synced : closed);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        unlink(temp.c_str());
        return fail(e);
    }
    return true;
}

}  // namespace winshim::host
