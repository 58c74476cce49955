// The present connection's own X protocol (backend/sdl/x11_wire.h) against
// a stand-in server on an abstract socket: which displays it speaks to, and
// what it makes of the server's welcome, refusals and replies included.
#include <gtest/gtest.h>

#include <ostream>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/sdl/x11_wire.h"

namespace {

using namespace winshim::sdl;

// The displays the present connection speaks to itself: those on this
// machine; any other keeps to SDL's surface.
TEST(X11Wire, SpeaksOnlyToALocalDisplay) {
    // clang-format off
    const std::pair<const char *, const char *> cases[] = {
        {":0", "0"}, {":12", "12"}, {":3.1", "3"}, {"unix:7", "7"}, {"unix:7.0", "7"},
        {"localhost:0", ""}, {"remote.example:10.0", ""}, {"::1:0", ""}, {"/tmp/launch-x/org.x:0", ""},
        {":", ""}, {":x", ""}, {":1x", ""}, {"", ""}, {nullptr, ""},
    };
    // clang-format on
    for (const auto &[display, number] : cases) {
        EXPECT_EQ(x11wire::LocalDisplayNumber(display), number) << (display ? display : "(none)");
    }
}

void Put16(std::vector<uint8_t> &b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A welcome in little-endian order (the client announces its own, which on
// the machines this runs on is that): one screen sent, `screens` claimed, one
// depth-24 TrueColor visual 0x21, resource ids from 0x00200000.
std::vector<uint8_t> Welcome(uint8_t screens) {
    std::vector<uint8_t> body;
    Put32(body, 1);           // release
    Put32(body, 0x00200000);  // resource-id base
    Put32(body, 0x001fffff);  // resource-id mask
    Put32(body, 0);           // motion buffer
    Put16(body, 4);           // vendor length
    Put16(body, 0xffff);      // maximum request length
    body.insert(body.end(), {screens, 1, 0, 0, 32, 32, 8, 255, 0, 0, 0, 0});
    body.insert(body.end(), {'t', 'e', 's', 't'});
    body.insert(body.end(), {24, 32, 32, 0, 0, 0, 0, 0});  // depth 24: 32 bits a pixel
    for (int i = 0; i < 39; ++i) body.push_back(0);        // the screen, up to its count of depths
    body.push_back(1);
    body.insert(body.end(), {24, 0, 1, 0, 0, 0, 0, 0});  // depth 24, one visual
    Put32(body, 0x21);
    body.insert(body.end(), {4, 8, 0, 1});  // TrueColor, 8 bits, 256 entries
    Put32(body, 0xff0000);
    Put32(body, 0xff00);
    Put32(body, 0xff);
    Put32(body, 0);
    std::vector<uint8_t> out{1, 0, 11, 0, 0, 0};
    Put16(out, static_cast<uint16_t>(body.size() / 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// What the stand-in server answers: to the opening, then to the one request
// that follows (nothing: it closes).
struct Answers {
    const char *name;
    std::vector<uint8_t> welcome;
    std::vector<uint8_t> reply;  // to the first request, its sequence number 1
    bool opens;
    std::optional<uint8_t> major;  // what QueryExtension learns, when it is asked
};

void PrintTo(const Answers &c, std::ostream *os) { *os << c.name; }

// A server on the abstract socket of display `number`, answering one client.
class StandIn {
public:
    StandIn(const std::string &number, const Answers &a) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + number;
        std::memcpy(addr.sun_path + 1, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        bound_ = bind(listener_, reinterpret_cast<sockaddr *>(&addr), length) == 0 && listen(listener_, 1) == 0;
        if (bound_) thread_ = std::thread([this, a] { Serve(a); });
    }
    ~StandIn() {
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    bool Bound() const { return bound_; }

private:
    void Serve(const Answers &a) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        uint8_t opening[64];
        if (recv(fd, opening, sizeof opening, 0) > 0) {
            (void)!write(fd, a.welcome.data(), a.welcome.size());
            uint8_t request[256];
            if (!a.reply.empty() && recv(fd, request, sizeof request, 0) > 0) {
                (void)!write(fd, a.reply.data(), a.reply.size());
            }
        }
        close(fd);
    }

    int listener_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

std::vector<uint8_t> QueryReply(bool present, uint8_t major) {
    std::vector<uint8_t> r{1, 0, 1, 0, 0, 0, 0, 0, present ? uint8_t{1} : uint8_t{0}, major, 90, 150};
    r.resize(32);
    return r;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

class X11WireServer : public ::testing::TestWithParam<Answers> {};

TEST_P(X11WireServer, OpensOnlyOnAWholeWelcome) {
    const Answers &a = GetParam();
    const std::string number = std::to_string(6000 + getpid() % 3000);
    StandIn server(number, a);
    ASSERT_TRUE(server.Bound());
    const char *was = getenv("DISPLAY");
    const std::string saved = was ? was : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    const bool opened = x11wire::Open();
    EXPECT_EQ(opened, a.opens);
    if (opened) {
        EXPECT_EQ(x11wire::NewId(), 0x00200001u);
        uint8_t major = 0, first_event = 0;
        const bool has = x11wire::QueryExtension("MIT-SHM", &major, &first_event);
        EXPECT_EQ(has, a.major.has_value());
        if (has) {
            EXPECT_EQ(major, *a.major);
        }
    }
    x11wire::Close();
    EXPECT_FALSE(x11wire::Opened());
    if (was) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

INSTANTIATE_TEST_SUITE_P(
    X11Wire, X11WireServer,
    ::testing::Values(Answers{"Welcomed", Welcome(1), QueryReply(true, 130), true, 130},
                      Answers{"WithoutTheExtension", Welcome(1), QueryReply(false, 0), true, std::nullopt},
                      Answers{"GoneBeforeTheReply", Welcome(1), {}, true, std::nullopt},
                      Answers{"Refused", {0, 4, 11, 0, 0, 0, 1, 0, 'n', 'o', 'p', 'e'}, {}, false, std::nullopt},
                      Answers{"AskedToAuthenticate", {2, 0, 0, 0, 0, 0, 0, 0}, {}, false, std::nullopt},
                      Answers{"WelcomeCutShort", Cut(Welcome(1), 40), {}, false, std::nullopt},
                      Answers{"MoreScreensThanSent", Welcome(3), {}, false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
