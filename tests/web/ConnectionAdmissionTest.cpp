#include "TConnectionAdmission.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

namespace {
using TClock = TConnectionAdmission::TClock;
using namespace std::chrono_literals;

// An IPv4 or IPv6 address as a socket address.
sockaddr_storage Peer(const std::string& text)
{
    sockaddr_storage address{};
    if (text.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4.sin_addr), 1) << text;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    }
    return address;
}

const sockaddr* Raw(const sockaddr_storage& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Stand-ins for the server's connection handles.
const void* Handle(int n)
{
    static char handles[64];
    return &handles[n];
}
}

// A client's share is its IPv4 address or its IPv6 /64: once one address of it holds
// its places, every other address of the same share is refused.
TEST(ConnectionAdmission, ASharePerIPv4AddressAndPerIPv6Prefix)
{
    const struct {
        const char* Full;  // holds its places
        const char* Other;
        bool Admitted;
    } cases[] = {
        {"192.168.1.5", "192.168.1.5", false},
        {"192.168.1.5", "192.168.1.6", true},
        {"192.168.1.5", "::ffff:192.168.1.5", false},
        {"::ffff:192.168.1.5", "192.168.1.5", false},
        {"2001:db8:1:2::1", "2001:db8:1:2::1", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:a:b:c:d", false},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", true},
        {"2001:db8:1:2::1", "2001:db9:1:2::1", true},
        {"::1", "::2", false},
        {"2001:db8::1", "32.1.13.184", true},  // the same first bytes as IPv4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Full) + " then " + c.Other);
        TConnectionAdmission admission(100, 3, 2s);
        const sockaddr_storage full = Peer(c.Full);
        const TClock::time_point now{};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(admission.Admits(Raw(full)));
            EXPECT_EQ(admission.Started(Handle(i), i, Raw(full), now), -1);
        }
        EXPECT_FALSE(admission.Admits(Raw(full)));
        EXPECT_EQ(admission.Admits(Raw(Peer(c.Other))), c.Admitted);
        // A closed connection gives the share its place back.
        admission.Closed(Handle(0));
        EXPECT_TRUE(admission.Admits(Raw(Peer(c.Other))));
    }
}

// With every place taken, each newcomer is taken and another connection gives its place
// up: first the one waiting longest for a request head, then a request in progress past
// the grace, never one a slow handler is answering, else the newcomer itself.
TEST(ConnectionAdmission, WhoGivesItsPlaceUp)
{
    const TClock::time_point t0{};
    TConnectionAdmission admission(3, 10, 2s);
    const sockaddr_storage peer = Peer("10.0.0.1");
    // Sockets are 100 + the handle's number.
    const auto start = [&](int n, TClock::time_point at) {
        return admission.Started(Handle(n), 100 + n, Raw(peer), at);
    };
    EXPECT_EQ(start(1, t0), -1);
    EXPECT_EQ(start(2, t0 + 1s), -1);
    EXPECT_EQ(start(3, t0 + 2s), -1);
    EXPECT_EQ(admission.Holding(), 3u);

    // 1 has a request in progress: 2 waits longest for a head.
    admission.RequestBegun(Handle(1), t0 + 3s);
    EXPECT_EQ(start(4, t0 + 4s), 102);
    EXPECT_EQ(admission.Holding(), 3u);
    // 3 was answered and waits for its next request since then, 4 since it came.
    admission.RequestBegun(Handle(3), t0 + 4s);
    admission.RequestEnded(Handle(3), t0 + 5s);
    EXPECT_EQ(start(5, t0 + 6s), 104);
    // Given up but not closed yet: never chosen again, nor counted.
    EXPECT_EQ(start(6, t0 + 7s), 103);
    admission.Closed(Handle(2));
    admission.Closed(Handle(4));
    admission.Closed(Handle(3));
    EXPECT_EQ(admission.Holding(), 3u);

    // Only requests in progress: 1's is past the grace (since 3 s), 5's and 6's are young.
    admission.RequestBegun(Handle(5), t0 + 7s);
    admission.RequestBegun(Handle(6), t0 + 7s);
    EXPECT_EQ(start(7, t0 + 8s), 101);
    admission.Closed(Handle(1));
    // 7 still waits for its head.
    EXPECT_EQ(start(8, t0 + 8s), 107);
    admission.Closed(Handle(7));
    // Every place busy with young requests: the newcomer leaves.
    admission.RequestBegun(Handle(8), t0 + 8s);
    EXPECT_EQ(start(9, t0 + 8s), 109);
    admission.Closed(Handle(9));
    // A request a slow handler answers is kept however old it grows.
    admission.Suspended(Handle(5));
    admission.Suspended(Handle(6));
    EXPECT_EQ(start(10, t0 + 60s), 108);
    admission.Closed(Handle(8));
    EXPECT_EQ(start(11, t0 + 61s), 110);
    admission.Closed(Handle(10));
    admission.RequestBegun(Handle(11), t0 + 61s);
    admission.Suspended(Handle(11));
    EXPECT_EQ(start(12, t0 + 120s), 112);
    admission.Closed(Handle(12));
    // Answered, it waits for its next request like any other.
    admission.RequestEnded(Handle(5), t0 + 121s);
    EXPECT_EQ(start(13, t0 + 122s), 105);
    EXPECT_EQ(admission.Holding(), 3u);
}
