#include "THttpClient.h"
#include "TWebServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Clients that hold connections without finishing a request: the server must keep
// answering others, and let such clients go after its time-out. The bounds below are
// patience for a server that never answers, not speed requirements.
namespace {
std::unique_ptr<TWebServer> StartServer(unsigned timeoutSeconds = TWebServer::ConnectionTimeoutSeconds)
{
    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    options.TimeoutSeconds = timeoutSeconds;
    auto server = std::make_unique<TWebServer>(options);
    server->Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, std::string(100'000, 'h')); });
    std::string error;
    EXPECT_TRUE(server->Start(error)) << error;
    return server;
}

// Waits until the server holds at least `count` connections; false if it never does.
bool HoldsAtLeast(const TWebServer& server, unsigned count)
{
    for (int i = 0; i < 300 && server.Connections() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return server.Connections() >= count;
}
}

// 200 clients that connect and say nothing and 50 that send their request a byte a
// second, all held by the server at once: a normal request still gets its whole answer.
TEST(WebAbuse, AnswersWhileIdleAndTricklingClientsHoldConnections)
{
    auto server = StartServer();
    ASSERT_TRUE(server->Running());
    // Spread over addresses, so that the per-address limit lets them all in.
    HttpClient::TCrowd idle(server->Port(), HttpClient::TCrowd::TKind::Idle, 200, HttpClient::Sources(1, 10));
    HttpClient::TCrowd trickling(server->Port(), HttpClient::TCrowd::TKind::Trickling, 50, HttpClient::Sources(2, 5));
    ASSERT_TRUE(HoldsAtLeast(*server, 250)) << server->Connections();

    const HttpClient::TAnswer answer
        = HttpClient::Exchange(server->Port(), "GET /hallo HTTP/1.0\r\n\r\n", "127.0.0.1", 10);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(answer.Complete);
    EXPECT_EQ(answer.Body.size(), 100'000u);
}

// More misbehaving clients than the server has places, all at once: 200 that say
// nothing, 200 that send a byte a second and 20 that connect and leave again, each of
// them back as soon as the server lets it go. A new client still gets its whole answer
// long before any deadline frees a place (a server that stopped accepting when full left
// it in the kernel's queue for up to 10 s).
TEST(WebAbuse, ANewClientIsServedWhenEveryPlaceIsTaken)
{
    auto server = StartServer();
    ASSERT_TRUE(server->Running());
    HttpClient::TCrowd idle(server->Port(), HttpClient::TCrowd::TKind::Idle, 200, HttpClient::Sources(1, 10));
    HttpClient::TCrowd trickling(server->Port(), HttpClient::TCrowd::TKind::Trickling, 200, HttpClient::Sources(2, 10));
    HttpClient::TCrowd reconnecting(server->Port(), HttpClient::TCrowd::TKind::Reconnecting, 20,
                                    HttpClient::Sources(3, 1));
    ASSERT_TRUE(HoldsAtLeast(*server, TWebServer::MaxConnections)) << server->Connections();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const HttpClient::TAnswer answer
            = HttpClient::Exchange(server->Port(), "GET /hallo HTTP/1.0\r\n\r\n", "127.0.0.1", 5);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_TRUE(answer.Complete);
        EXPECT_EQ(answer.Body.size(), 100'000u);
    }
}

TEST(WebAbuse, AnIdleConnectionIsClosedAfterTheTimeout)
{
    auto server = StartServer(1);
    const int fd = HttpClient::Connect(server->Port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(HttpClient::ClosedByServer(fd));
    ::close(fd);
}

// The library's own time-out counts only silence; a client that sends a byte now and
// then must still be let go once its request has taken longer than the time-out.
TEST(WebAbuse, ATricklingRequestIsCutAfterTheTimeout)
{
    auto server = StartServer(1);
    const int fd = HttpClient::Connect(server->Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /hallo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(1000, 'a');
    bool cut = false;
    // A byte every 100 ms, for at most 100 s.
    for (std::size_t sent = 0; sent < request.size() && !cut; ++sent) {
        cut = ::send(fd, &request[sent], 1, MSG_NOSIGNAL) != 1;
        pollfd watched{fd, POLLIN, 0};
        if (!cut && ::poll(&watched, 1, 100) == 1)
            cut = HttpClient::ClosedByServer(fd);
    }
    EXPECT_TRUE(cut);
    ::close(fd);
}

// A client that reads its answer slowly is let go as well: the server closes the
// connection, and what the kernel had already taken is all the client ever gets.
TEST(WebAbuse, ASlowReaderIsCutAfterTheTimeout)
{
    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    options.TimeoutSeconds = 1;
    TWebServer server(options);
    constexpr std::size_t size = std::size_t{16} << 20;
    server.Get("/gross", [](const TWebRequest&) { return TWebAnswer::Text(200, std::string(size, 'g')); });
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const int fd = HttpClient::Connect(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(HttpClient::SendAll(fd, "GET /gross HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(HoldsAtLeast(server, 1));
    // 1 KB every 100 ms until the server has let the connection go (at most 100 s).
    std::size_t received = 0;
    for (int i = 0; i < 1000 && server.Connections() > 0; ++i) {
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(server.Connections(), 0u);
    received += HttpClient::ReadAll(fd).size();
    EXPECT_LT(received, size);
    ::close(fd);
}

// One address gets no more than its share: its next connection is closed at once, while
// another address is still served.
TEST(WebAbuse, OneAddressHoldsAtMostItsShare)
{
    auto server = StartServer();
    std::vector<int> held;
    for (unsigned i = 0; i < TWebServer::MaxConnectionsPerAddress; ++i) {
        held.push_back(HttpClient::Connect(server->Port(), "127.0.3.1"));
        ASSERT_GE(held.back(), 0);
    }
    ASSERT_TRUE(HoldsAtLeast(*server, TWebServer::MaxConnectionsPerAddress)) << server->Connections();
    const HttpClient::TAnswer refused
        = HttpClient::Exchange(server->Port(), "GET /hallo HTTP/1.0\r\n\r\n", "127.0.3.1");
    EXPECT_EQ(refused.Status, 0);
    const HttpClient::TAnswer served
        = HttpClient::Exchange(server->Port(), "GET /hallo HTTP/1.0\r\n\r\n", "127.0.3.2");
    EXPECT_EQ(served.Status, 200);
    for (const int fd : held)
        ::close(fd);
}

// The same for an IPv6 client, whose share is its /64 (the whole of it is ::1 here).
TEST(WebAbuse, AnIPv6ClientHoldsAtMostItsShare)
{
    TWebServer::TOptions options;
    options.Address = "[::1]";
    TWebServer server(options);
    server.Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, "hallo"); });
    std::string error;
    if (!server.Start(error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    const auto connect = [&server] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval patience{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(server.Port()));
        address.sin6_addr = in6addr_loopback;
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    std::vector<int> held;
    for (unsigned i = 0; i < TWebServer::MaxConnectionsPerAddress; ++i)
        held.push_back(connect());
    ASSERT_TRUE(HoldsAtLeast(server, TWebServer::MaxConnectionsPerAddress)) << server.Connections();
    const int refused = connect();
    // Closed at once: the request may not even be sent.
    HttpClient::SendAll(refused, "GET /hallo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(HttpClient::Parse(HttpClient::ReadAll(refused)).Status, 0);
    ::close(refused);
    ::close(held.back());
    held.pop_back();
    // One place of the share free again: served.
    for (int i = 0; i < 300 && server.Connections() >= TWebServer::MaxConnectionsPerAddress; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int served = connect();
    ASSERT_TRUE(HttpClient::SendAll(served, "GET /hallo HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(HttpClient::Parse(HttpClient::ReadAll(served)).Status, 200);
    ::close(served);
    for (const int fd : held)
        ::close(fd);
}
