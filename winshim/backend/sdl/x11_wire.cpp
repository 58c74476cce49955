// The X protocol spoken on a socket of our own.  See x11_wire.h.
#include "backend/sdl/x11_wire.h"

#include <X11/Xauth.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace winshim::sdl::x11wire {

namespace {

// Core requests' major opcodes, and the extension's minor ones.
constexpr uint8_t kGetWindowAttributes = 3;
constexpr uint8_t kGetInputFocus = 43;
constexpr uint8_t kCreateGC = 55;
constexpr uint8_t kFreeGC = 60;
constexpr uint8_t kQueryExtension = 98;
constexpr uint8_t kShmAttach = 1;
constexpr uint8_t kShmDetach = 2;
constexpr uint8_t kShmPutImage = 3;
constexpr uint8_t kZPixmap = 2;
constexpr uint8_t kGenericEvent = 35;
constexpr int kAnswerSeconds = 10;

// -1 while there is no connection; Lost puts it back to that, and Opened tests nothing else.
int g_socket = -1;
// The server grants a base and the mask of bits we may vary under it; g_id_next holds the varied
// bits of the id handed out last.
uint32_t g_id_base = 0, g_id_mask = 0, g_id_next = 0;
bool g_lsb_first = false;
struct Format {
    int depth, bits_per_pixel;
};
std::vector<Format> g_formats;
std::vector<VisualInfo> g_visuals;  // of every screen

std::vector<uint8_t> g_out;  // requests not sent yet
// Kept in 64 bits, though packets carry only the low 16. The first request after the opening is
// number 1, as the server counts.
uint64_t g_sent = 0;         // the sequence number of the last request queued
// The highest request number seen in a packet from the server; Sync compares its own with it.
uint64_t g_processed = 0;
uint64_t g_errors = 0;

// What came in and is not yet a whole packet, and the reply last waited for.
std::vector<uint8_t> g_in;
// 0 when no reply is waited for, which no request can be mistaken for since they count from 1.
uint64_t g_reply_for = 0;
std::vector<uint8_t> g_reply;
bool g_reply_error = false;

// Numbers go out in the machine's own byte order, the one Introduce announces; memcpy because the
// place need not be aligned.
void Put16(std::vector<uint8_t> &b, uint16_t v) {
    const size_t at = b.size();
    b.resize(at + 2);
    std::memcpy(b.data() + at, &v, 2);
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}
uint16_t Get16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t Get32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Rounds the whole buffer up, 18 bytes to 20 for example. That pads the last item correctly
// because whatever was queued before it is itself a multiple of 4 bytes long.
void Pad(std::vector<uint8_t> &b) { b.resize((b.size() + 3) & ~size_t{3}); }

// Starts a request of `words` 4-byte units in all.
uint64_t Begin(uint8_t major, uint8_t data, uint16_t words) {
    // `data` is the minor opcode when `major` is an extension's. The caller must append exactly
    // the rest of `words`, this header being the first: with a wrong length the server would take
    // the following bytes for another request.
    g_out.push_back(major);
    g_out.push_back(data);
    Put16(g_out, words);
    return ++g_sent;
}

// The widest number not after the last request sent whose low 16 bits are
// `sequence`.
uint64_t Widen(uint16_t sequence) {
    // The distance back is taken modulo 65536: with 65538 requests sent (low bits 2) and a
    // sequence of 65535 it is 3, so the packet belongs to request 65535. This holds while answers
    // lag by fewer than 65536 requests.
    const uint64_t back = static_cast<uint16_t>(static_cast<uint16_t>(g_sent) - sequence);
    return g_sent >= back ? g_sent - back : 0;
}

// Drops both buffers with the socket, so half a request or packet cannot leak into the next
// connection. The error count and the visuals stay until Close.
void Lost() {
    if (g_socket >= 0) close(g_socket);
    g_socket = -1;
    g_out.clear();
    g_in.clear();
}

// Each whole packet read: an error, a reply or an event.
void Take() {
    size_t at = 0;
    while (g_in.size() - at >= 32) {
        const uint8_t *p = g_in.data() + at;
        size_t length = 32;
        // Replies and generic events say how much longer they are.
        if (p[0] == 1 || (p[0] & 0x7f) == kGenericEvent) length += static_cast<size_t>(Get32(p + 4)) * 4;
        // The rest of this packet has not come yet; it stays in g_in for the next Read.
        if (g_in.size() - at < length) break;
        const uint64_t serial = Widen(Get16(p + 2));
        // Events also carry the number of the last request handled, so they move this on as well.
        if (serial > g_processed) g_processed = serial;
        // Errors are only counted. A caller learns whether its requests failed by comparing
        // Errors() before them and after a Sync.
        if (p[0] == 0) ++g_errors;
        // An event may bear the same number as the awaited request, so the packet's kind is tested
        // too.
        if (serial == g_reply_for && (p[0] == 0 || p[0] == 1)) {
            g_reply.assign(p, p + length);
            g_reply_error = p[0] == 0;
            g_reply_for = 0;
        }
        at += length;
    }
    g_in.erase(g_in.begin(), g_in.begin() + static_cast<ptrdiff_t>(at));
}

// One read that does not wait.  True when it filled the buffer (more may
// be there); false otherwise, and when the connection is lost.
bool Read() {
    if (g_socket < 0) return false;
    uint8_t buffer[4096];
    ssize_t n;
    do {
        n = recv(g_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A read of 0 bytes means the server closed its end; EAGAIN merely means nothing is there now.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        Lost();
        return false;
    }
    if (n < 0) return false;
    g_in.insert(g_in.end(), buffer, buffer + n);
    Take();
    return static_cast<size_t>(n) == sizeof buffer;
}

// Waits until the socket has something to read; false when nothing came
// in time (the connection is then given up).
bool Readable() {
    pollfd p{g_socket, POLLIN, 0};
    int n;
    do {
        // The limit applies to each wait for data, not to a whole answer that comes in pieces.
        n = poll(&p, 1, kAnswerSeconds * 1000);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return true;
    Lost();
    return false;
}

bool SendAll(const uint8_t *data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a server that has gone into an error here instead of a
        // SIGPIPE that would end the process. The send may take only part, hence the loop.
        const ssize_t n = send(g_socket, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Lost();
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for the reply (or error) to request `serial`; false without one.
bool Answer(uint64_t serial) {
    // Set before anything is read: Take compares each packet with it, copies the match to g_reply
    // and sets it back to 0, which ends the loop below.
    g_reply_for = serial;
    g_reply.clear();
    g_reply_error = false;
    // The request is still in g_out; waiting without sending it would run into the time limit.
    if (!Flush()) return false;
    while (g_reply_for != 0) {
        // Read may have lost the connection in the round before, so the socket is tested each
        // time.
        if (g_socket < 0 || !Readable()) {
            g_reply_for = 0;
            return false;
        }
        Read();
    }
    return !g_reply_error;
}

// The socket of display number `number`: the abstract one, else the file.
int Connect(const std::string &number) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // An abstract name begins with a zero byte, which the cleared address already holds; the
        // path then goes in one byte further on.
        const size_t start = abstract ? 1 : 0;
        // The >= leaves room for the zero that ends a file's path.
        if (start + path.size() >= sizeof a.sun_path) {
            close(fd);
            return -1;
        }
        std::memcpy(a.sun_path + start, path.data(), path.size());
        // The length must be exact: every byte within it belongs to an abstract name, so trailing
        // zeros would name another socket. For display 0 the path is 17 bytes, 18 with the leading
        // zero.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size());
        int r;
        do {
            r = connect(fd, reinterpret_cast<sockaddr *>(&a), length);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return fd;
        close(fd);
    }
    return -1;
}

// The connection's opening: our byte order and the cookie, if there is one.
void Introduce(const std::string &number) {
    uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    // The server reads our numbers, and writes its own, in the order this letter names.
    g_out.push_back(first == 1 ? 'l' : 'B');
    g_out.push_back(0);
    // Protocol version 11.0.
    Put16(g_out, 11);
    Put16(g_out, 0);
    char host[256] = {};
    // The last byte is left out so that a name cut short still ends in zero.
    gethostname(host, sizeof host - 1);
    char cookie_name[] = "MIT-MAGIC-COOKIE-1";
    char *names[] = {cookie_name};
    int name_lengths[] = {static_cast<int>(sizeof cookie_name - 1)};
    Xauth *auth = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                       static_cast<unsigned short>(number.size()), number.c_str(), 1, names,
                                       name_lengths);
    const uint16_t name_length = auth ? auth->name_length : 0;
    const uint16_t data_length = auth ? auth->data_length : 0;
    // The lengths go without padding, though the strings below are padded. These fields bring the
    // fixed part to 12 bytes, so Pad's rounding holds: a cookie name of 18 bytes takes 20.
    Put16(g_out, name_length);
    Put16(g_out, data_length);
    Put16(g_out, 0);
    if (auth) {
        g_out.insert(g_out.end(), auth->name, auth->name + name_length);
        Pad(g_out);
        g_out.insert(g_out.end(), auth->data, auth->data + data_length);
        Pad(g_out);
        // Freed only now that both strings have been copied into g_out.
        XauDisposeAuth(auth);
    }
}

// Used for the opening alone, whose answer is not made of 32-byte packets: it reads past g_in and
// Take, and takes no byte more than asked for.
bool ReadExactly(uint8_t *to, size_t size) {
    while (size > 0) {
        // The recv below would block without limit; waiting here first bounds it.
        if (!Readable()) return false;
        const ssize_t n = recv(g_socket, to, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The server's answer to the opening: our resource ids, its image formats
// and every screen's visuals.
bool Welcome() {
    uint8_t head[8];
    if (!ReadExactly(head, sizeof head)) return false;
    // The head gives the length of the rest in 4-byte units, so at most 65535 × 4 bytes are asked
    // for.
    std::vector<uint8_t> body(static_cast<size_t>(Get16(head + 6)) * 4);
    if (!ReadExactly(body.data(), body.size())) return false;
    if (head[0] != 1 || body.size() < 32) return false;  // refused, or not the whole welcome
    const uint8_t *p = body.data();
    const uint8_t *end = p + body.size();
    g_id_base = Get32(p + 4);
    g_id_mask = Get32(p + 8);
    const uint16_t vendor = Get16(p + 16);
    const int screens = p[20], formats = p[21];
    g_lsb_first = p[22] == 0;
    // The vendor's name follows 32 fixed bytes and is padded to 4: a name of 21 bytes ends at 32 +
    // 24 = 56.
    const size_t vendor_end = 32 + ((vendor + 3u) & ~3u);
    if (vendor_end > body.size()) return false;
    p += vendor_end;
    // Each part is known to be there before it is read or stepped over.
    for (int i = 0; i < formats; ++i, p += 8) {
        if (end - p < 8) return false;
        g_formats.push_back(Format{p[0], p[1]});
    }
    for (int s = 0; s < screens; ++s) {
        if (end - p < 40) return false;
        // The last byte of a screen's 40 counts the depths after it, each with its own list of
        // visuals.
        const int depths = p[39];
        p += 40;
        for (int d = 0; d < depths; ++d) {
            if (end - p < 8) return false;
            const int depth = p[0], visuals = Get16(p + 2);
            p += 8;
            for (int v = 0; v < visuals; ++v, p += 24) {
                if (end - p < 24) return false;
                VisualInfo info;
                info.id = Get32(p);
                info.depth = depth;
                info.red = Get32(p + 8);
                info.green = Get32(p + 12);
                info.blue = Get32(p + 16);
                info.lsb_first = g_lsb_first;
                // Bits per pixel belong to the depth, not to the visual. The formats come before
                // the screens in the answer, so the table is complete by now.
                for (const Format &f : g_formats) {
                    if (f.depth == depth) info.bits_per_pixel = f.bits_per_pixel;
                }
                g_visuals.push_back(info);
            }
        }
    }
    return true;
}

}  // namespace

std::string LocalDisplayNumber(const char *display) {
    if (!display) return "";
    // The last colon, as a host may contain colons itself.
    const char *colon = std::strrchr(display, ':');
    if (!colon) return "";
    const std::string host(display, colon);
    if (!host.empty() && host != "unix") return "";
    std::string number;
    for (const char *p = colon + 1; *p >= '0' && *p <= '9'; ++p) number += *p;
    const char *rest = colon + 1 + number.size();
    // Only a screen number may follow: ":1.0" and "unix:1" give "1", while ":1x" and "host:1" give
    // nothing.
    if (number.empty() || (*rest != '\0' && *rest != '.')) return "";
    return number;
}

bool Open() {
    Close();
    const std::string number = LocalDisplayNumber(std::getenv("DISPLAY"));
    if (number.empty()) return false;
    g_socket = Connect(number);
    if (g_socket < 0) return false;
    Introduce(number);
    // Sent directly, not through Begin: the opening is not a request and must not be counted in
    // g_sent.
    const bool welcomed = SendAll(g_out.data(), g_out.size()) && Welcome();
    // SendAll leaves the buffer as it was; without this the opening would go out again ahead of
    // the first request.
    g_out.clear();
    if (!welcomed) {
        // Also drops the formats and visuals that Welcome read before it gave up.
        Close();
        return false;
    }
    return true;
}

void Close() {
    // Requests still queued go out first, because Lost throws them away.
    if (g_socket >= 0) Flush();
    Lost();
    g_id_base = g_id_mask = g_id_next = 0;
    g_formats.clear();
    g_visuals.clear();
    // The next connection counts its requests from 1 again, so numbers from this one would mislead
    // Widen and Sync.
    g_sent = g_processed = g_errors = 0;
    g_reply_for = 0;
}

bool Opened() { return g_socket >= 0; }

uint32_t NewId() {
    // A mask of 0x00fffff0 gives 0x10, so the ids differ by 16.
    const uint32_t step = g_id_mask & (~g_id_mask + 1);  // the mask's lowest bit
    // 0 stands for no id: there is no connection (the mask is then 0), or the count has run past
    // the mask. Freed ids are not handed out again.
    if (step == 0 || (g_id_next + step) & ~g_id_mask) return 0;
    g_id_next += step;
    return g_id_base | g_id_next;
}

bool QueryExtension(const char *name, uint8_t *major, uint8_t *first_event) {
    const size_t n = std::strlen(name);
    // Two words of header and length, then the name rounded up: the 7 letters of MIT-SHM take 2,
    // which makes 4.
    const uint64_t serial = Begin(kQueryExtension, 0, static_cast<uint16_t>(2 + (n + 3) / 4));
    Put16(g_out, static_cast<uint16_t>(n));
    Put16(g_out, 0);
    g_out.insert(g_out.end(), name, name + n);
    Pad(g_out);
    // Byte 8 says whether the server has the extension; the opcodes after it count only if so.
    if (!Answer(serial) || g_reply.size() < 32 || !g_reply[8]) return false;
    *major = g_reply[9];
    *first_event = g_reply[10];
    return true;
}

bool WindowVisual(uint32_t window, VisualInfo *out) {
    const uint64_t serial = Begin(kGetWindowAttributes, 0, 2);
    Put32(g_out, window);
    // A window that does not exist is answered with an error, which makes Answer false.
    if (!Answer(serial) || g_reply.size() < 12) return false;
    // The reply holds only the visual's id; its depth and masks come from the list read at the
    // opening.
    const uint32_t id = Get32(g_reply.data() + 8);
    for (const VisualInfo &v : g_visuals) {
        if (v.id == id) {
            *out = v;
            return true;
        }
    }
    return false;
}

// Only queued, like the requests below: nothing is sent before a Flush, Sync or Answer, and a
// failure shows up later in Errors().
uint64_t CreateGC(uint32_t gc, uint32_t drawable) {
    const uint64_t serial = Begin(kCreateGC, 0, 4);
    Put32(g_out, gc);
    Put32(g_out, drawable);
    Put32(g_out, 0);  // no values: the defaults
    return serial;
}

uint64_t FreeGC(uint32_t gc) {
    const uint64_t serial = Begin(kFreeGC, 0, 2);
    Put32(g_out, gc);
    return serial;
}

// The server attaches the segment itself, by its system-wide id, and may fail at it. Sync and
// compare Errors() before using `seg`. Read-only is enough for puts, which only read it.
uint64_t ShmAttach(uint8_t major, uint32_t seg, int shmid, bool read_only) {
    const uint64_t serial = Begin(major, kShmAttach, 4);
    Put32(g_out, seg);
    Put32(g_out, static_cast<uint32_t>(shmid));
    g_out.push_back(read_only ? 1 : 0);
    // Three unused bytes fill the last word.
    g_out.insert(g_out.end(), 3, 0);
    return serial;
}

uint64_t ShmDetach(uint8_t major, uint32_t seg) {
    const uint64_t serial = Begin(major, kShmDetach, 2);
    Put32(g_out, seg);
    return serial;
}

// `total_w` and `total_h` describe the whole image in the segment, from which the server works out
// where its rows begin; the part put must lie inside it. Coordinates and sizes are cut to 16 bits.
uint64_t ShmPutImage(uint8_t major, uint32_t drawable, uint32_t gc, int total_w, int total_h, int x, int y, int width,
                     int height, int depth, uint32_t seg, bool completion) {
    const uint64_t serial = Begin(major, kShmPutImage, 10);
    Put32(g_out, drawable);
    Put32(g_out, gc);
    Put16(g_out, static_cast<uint16_t>(total_w));
    Put16(g_out, static_cast<uint16_t>(total_h));
    Put16(g_out, static_cast<uint16_t>(x));  // source …
    Put16(g_out, static_cast<uint16_t>(y));
    Put16(g_out, static_cast<uint16_t>(width));
    Put16(g_out, static_cast<uint16_t>(height));
    Put16(g_out, static_cast<uint16_t>(x));  // … and destination, the same place
    Put16(g_out, static_cast<uint16_t>(y));
    g_out.push_back(static_cast<uint8_t>(depth));
    g_out.push_back(kZPixmap);
    g_out.push_back(completion ? 1 : 0);
    g_out.push_back(0);
    Put32(g_out, seg);
    Put32(g_out, 0);  // the image begins the segment
    return serial;
}

bool Flush() {
    if (g_socket < 0) return false;
    const bool sent = g_out.empty() || SendAll(g_out.data(), g_out.size());
    // Emptied after a failure too: the connection is lost then, and what was queued for it means
    // nothing to another.
    g_out.clear();
    return sent;
}

void Poll() {
    // Stops at the first read that does not fill its buffer, so it never waits.
    while (Read()) {
    }
}

bool Sync() {
    // A request that changes nothing but has a reply. The server handles requests in order, so
    // once the reply is here all earlier ones are done and their errors are counted.
    const uint64_t serial = Begin(kGetInputFocus, 0, 1);
    Answer(serial);
    // Judged by the number reached, not by Answer's result, so an error in answer to this request
    // would do as well.
    return g_socket >= 0 && g_processed >= serial;
}

// Counts from the opening of the connection; Close sets it back to 0, so compare only values taken
// within one connection.
uint64_t Errors() { return g_errors; }

}  // namespace winshim::sdl::x11wire
