/*
 * Keeps one blocking HTTP/1.1 connection to a loopback port and fetches pages over it. Get calls
 * Open, which reuses the socket unless a zero-timeout poll and a one-byte peek show the server has
 * ended it. Get then sends the request and lets Read collect the head and exactly Content-Length
 * body bytes. Any failure leaves Status at 0, and Get closes the socket so the next call connects
 * afresh. FreePort stands apart: it asks the kernel for a loopback port that is unused at that
 * moment.
 */
#include "TPageClient.h"

#include "THttpClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

TPageClient::~TPageClient()
{
    Close();
}

void TPageClient::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

bool TPageClient::Open()
{
    if (Fd >= 0) {
        // A kept connection the server has ended reads as readable with nothing in it.
        pollfd p{Fd, POLLIN, 0};
        char byte;
        // A poll result of 0 means nothing is pending, so the idle connection is still usable;
        // MSG_PEEK leaves any waiting byte in place for Read. A peek of 0 (the server closed) or
        // an error falls through to Close and a new connect.
        if (::poll(&p, 1, 0) == 0 || ::recv(Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            return true;
        Close();
    }
    Fd = HttpClient::Connect(Port);
    return Fd >= 0;
}

TPageClient::TAnswer TPageClient::Get(const std::string& target)
{
    const auto start = std::chrono::steady_clock::now();
    TAnswer answer;
    if (Open() && HttpClient::SendAll(Fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"))
        answer = Read();
    // Status 0 covers a failed connect or send and a short or unparsable answer; closing drops a
    // socket that may still hold part of an answer, which would otherwise be read as the start of
    // the next one.
    if (answer.Status == 0)
        Close();
    answer.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return answer;
}

TPageClient::TAnswer TPageClient::Read()
{
    std::string text;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    // wanted stays 0 until the blank line ending the head is found. Example: "\r\n\r\n" found at
    // index 100 with Content-Length 500 gives wanted = 104 + 500 = 604 bytes in all.
    while (headEnd == std::string::npos || text.size() < wanted) {
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos && (headEnd = text.find("\r\n\r\n")) != std::string::npos) {
            const std::string length = HttpClient::Parse(text.substr(0, headEnd + 4)).Header("content-length");
            // An answer without Content-Length cannot be framed by this loop, so it counts as no
            // answer.
            if (length.empty())
                return {};
            wanted = headEnd + 4 + std::strtoull(length.c_str(), nullptr, 10);
        }
    }
    const HttpClient::TAnswer parsed = HttpClient::Parse(text);
    if (!parsed.Complete)
        return {};
    // Honouring the server's close here makes the next Open connect anew instead of sending on a
    // finished socket.
    if (parsed.Header("connection") == "close")
        Close();
    TAnswer answer;
    answer.Status = parsed.Status;
    answer.Body = parsed.Body;
    return answer;
}

int TPageClient::FreePort()
{
    // Binding port 0 makes the kernel choose an unused port, which getsockname reads back; the
    // socket is closed at once, so the port is only known free at that moment, and 0 comes back if
    // any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
