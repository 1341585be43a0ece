/*
 * Turns the address text and port into a socket address, then opens a bound, listening socket on
 * it and returns its descriptor, or -1 with the reason in error. ListenAddress does the parsing:
 * text in brackets is read as IPv6, anything else as IPv4, and empty text means every IPv4
 * address. OpenWebListener then creates the socket, sets its options, binds and listens. It turns
 * the common errno values of bind and listen into messages that name the port or the address.
 */
#include "WebListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {
// Fills address and length for bind; length is set only when it returns true. "[]" is too short
// for the IPv6 branch, so it falls through to the IPv4 parse and fails there.
bool ListenAddress(const std::string& text, int port, sockaddr_storage& address, socklen_t& length,
                   std::string& error)
{
    // Checked before the cast to 16 bits, which would otherwise wrap silently: 70000 would become
    // 70000 - 65536 = 4464 and bind some other port.
    if (port < 0 || port > 65535) {
        error = "Port " + std::to_string(port) + " gibt es nicht";
        return false;
    }
    // Zeroed first so that the fields never set below (IPv6 flow info and scope id, padding) are
    // all zero.
    address = {};
    const std::string plain = text.empty() ? std::string("0.0.0.0") : text;
    if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, plain.substr(1, plain.size() - 2).c_str(), &v6.sin6_addr) != 1) {
            error = "Adresse " + plain + " ist keine IPv6-Adresse";
            return false;
        }
        length = sizeof(sockaddr_in6);
        return true;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, plain.c_str(), &v4.sin_addr) != 1) {
        error = "Adresse " + plain + " ist keine IPv4-Adresse (IPv6 in eckigen Klammern)";
        return false;
    }
    length = sizeof(sockaddr_in);
    return true;
}
}

int OpenWebListener(const std::string& text, int port, std::string& error)
{
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ListenAddress(text, port, address, length, error))
        return -1;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("Kein Socket für den Webserver: ") + std::strerror(errno);
        return -1;
    }
    // SO_REUSEADDR lets a restarted server bind the port again while connections of the previous
    // run still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With IPV6_V6ONLY even "[::]" takes only IPv6 clients, not IPv4 ones through mapped
    // addresses.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved before close, which may overwrite it.
        const int cause = errno;
        ::close(fd);
        const std::string where = (text.empty() ? std::string("0.0.0.0") : text) + ":" + std::to_string(port);
        if (cause == EADDRINUSE)
            error = "Port " + std::to_string(port) + " ist belegt";
        else if (cause == EADDRNOTAVAIL)
            error = "Adresse " + where + " gehört nicht zu diesem Rechner";
        else if (cause == EACCES)
            error = "Port " + std::to_string(port) + " darf nur root öffnen";
        else
            error = "Adresse " + where + " lässt sich nicht öffnen: " + std::strerror(cause);
        return -1;
    }
    return fd;
}
