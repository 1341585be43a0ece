#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Plain HTTP clients on loopback for the web server's tests and benchmark: one request
// and its whole answer, and crowds of clients that hold connections without asking
// anything (idle), send a request a byte a second (trickling), or connect, start a
// request and leave again and again (reconnecting).
namespace HttpClient {

// A TCP connection to 127.0.0.1:port from `source` (any 127.x.y.z; "" for the default),
// or -1. Reads give up after `patienceSeconds`, so a server that never answers fails a
// test instead of hanging it.
inline int Connect(int port, const std::string& source = "", int patienceSeconds = 20)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval patience{patienceSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& data)
{
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything the server sends until it closes the connection (or the patience ends).
inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

struct TAnswer {
    int Status = 0;                              // 0: no answer at all
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;
    // The body is as long as Content-Length says: the answer arrived whole.
    bool Complete = false;

    std::string Header(const std::string& name) const
    {
        const auto found = Headers.find(name);
        return found == Headers.end() ? std::string() : found->second;
    }
};

inline TAnswer Parse(const std::string& text)
{
    TAnswer answer;
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos || text.size() < 12)
        return answer;
    answer.Status = std::atoi(text.c_str() + 9);
    std::size_t line = text.find("\r\n") + 2;
    while (line < headEnd) {
        const std::size_t end = text.find("\r\n", line);
        const std::size_t colon = text.find(':', line);
        if (colon != std::string::npos && colon < end) {
            std::string name = text.substr(line, colon - line);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t valueAt = text.find_first_not_of(' ', colon + 1);
            answer.Headers[name] = text.substr(valueAt, end - valueAt);
        }
        line = end + 2;
    }
    answer.Body = text.substr(headEnd + 4);
    const std::string length = answer.Header("content-length");
    answer.Complete = !length.empty() && std::to_string(answer.Body.size()) == length;
    return answer;
}

// One request as written (the server closes after an HTTP/1.0 request), its answer.
inline TAnswer Exchange(int port, const std::string& request, const std::string& source = "", int patienceSeconds = 20)
{
    const int fd = Connect(port, source, patienceSeconds);
    if (fd < 0)
        return {};
    std::string text;
    if (SendAll(fd, request))
        text = ReadAll(fd);
    ::close(fd);
    return Parse(text);
}

inline TAnswer Get(int port, const std::string& target, const std::string& headers = "")
{
    return Exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

// Whether the server ended the connection: the read sees the end of the stream or a
// reset rather than data or the patience running out.
inline bool ClosedByServer(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A crowd of misbehaving clients on a thread of their own, spread over `sources` so
// that the per-address limit lets them in; each one whose connection is closed comes
// back. Ends (and closes all) when destroyed.
class TCrowd {
public:
    enum class TKind { Idle, Trickling, Reconnecting };

    TCrowd(int port, TKind kind, int count, std::vector<std::string> sources)
        : Port(port), Kind(kind), Sources(std::move(sources)), Fds(static_cast<std::size_t>(count), -1)
    {
        for (std::size_t i = 0; i < Fds.size(); ++i)
            Fds[i] = Open(i);
        Thread = std::thread([this] { Run(); });
    }
    ~TCrowd()
    {
        Stopping = true;
        Thread.join();
        for (const int fd : Fds)
            if (fd >= 0)
                ::close(fd);
    }
    TCrowd(const TCrowd&) = delete;
    TCrowd& operator=(const TCrowd&) = delete;

    // Connections made so far, the first ones included.
    long Connects() const { return ConnectCount; }

private:
    int Open(std::size_t i)
    {
        const int fd = Connect(Port, Sources[i % Sources.size()], 1);
        ++ConnectCount;
        if (fd >= 0 && Kind == TKind::Reconnecting)
            SendAll(fd, "GET / HTTP/1.1\r\n");
        return fd;
    }

    void Run()
    {
        using namespace std::chrono;
        const std::string endless = "GET / HTTP/1.1\r\nX-Slow: ";
        std::vector<std::size_t> sent(Fds.size(), 0);
        auto nextByte = steady_clock::now();
        while (!Stopping) {
            // Who the server has let go (or who answered nothing and is done) comes back.
            std::vector<pollfd> watched;
            for (const int fd : Fds)
                watched.push_back({fd, POLLIN, 0});
            ::poll(watched.data(), watched.size(), 100);
            for (std::size_t i = 0; i < Fds.size(); ++i) {
                const bool gone = Fds[i] < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (gone || Kind == TKind::Reconnecting) {
                    if (Fds[i] >= 0)
                        ::close(Fds[i]);
                    Fds[i] = Open(i);
                    sent[i] = 0;
                }
            }
            if (Kind == TKind::Trickling && steady_clock::now() >= nextByte) {
                nextByte += seconds(1);
                for (std::size_t i = 0; i < Fds.size(); ++i) {
                    const char byte = sent[i] < endless.size() ? endless[sent[i]] : 'a';
                    if (Fds[i] >= 0 && ::send(Fds[i], &byte, 1, MSG_NOSIGNAL) == 1)
                        ++sent[i];
                }
            }
        }
    }

    const int Port;
    const TKind Kind;
    const std::vector<std::string> Sources;
    std::vector<int> Fds;
    std::atomic<bool> Stopping = false;
    std::atomic<long> ConnectCount = 0;
    std::thread Thread;
};

// `count` loopback addresses 127.<group>.0.1, 127.<group>.0.2, ... to spread clients over.
inline std::vector<std::string> Sources(int group, int count)
{
    std::vector<std::string> sources;
    for (int i = 1; i <= count; ++i)
        sources.push_back("127." + std::to_string(group) + ".0." + std::to_string(i));
    return sources;
}

}
