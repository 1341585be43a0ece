#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <unordered_map>

struct sockaddr;

// Who gets one of the server's places. A server that stops accepting when its places are
// taken leaves the next client in the kernel's queue until a deadline frees one: 256
// clients that connect and say nothing (or send a byte a second) kept every page waiting
// for 10 s. So a newcomer is always taken, and when the places are full another
// connection gives its place up, the one that costs an honest client least:
//  1. one that waits for a request head (a client that connected, or a kept-alive one
//     between requests), the longest waiting first. A browser sends its head in one
//     packet as soon as it connects, so a connection still without a whole head after
//     the others is an idle or trickling one; a browser whose kept-alive connection
//     closes simply opens a new one. The newest connections are the last to go, so an
//     honest client's head, already on its way, is read before its place is in danger.
//  2. else one whose request has been in progress for longer than the grace (a body
//     sent a byte a second, a slow reader), the oldest first; never one whose answer a
//     slow handler is making.
//  3. else (every place busy with young requests) the newcomer itself.
// One share of the places per client: an IPv4 address, or an IPv6 /64, since a host
// gets a whole /64 and can take any address in it. A client over its share is refused
// before it is taken (Admits).
//
// On the server's thread only; the times are given, so that the rule can be tested
// without a clock.
class TConnectionAdmission {
public:
    using TClock = std::chrono::steady_clock;

    TConnectionAdmission(unsigned places, unsigned placesPerShare, std::chrono::milliseconds grace);

    // Whether a client at `peer` may connect: its share holds fewer than its places.
    bool Admits(const sockaddr* peer) const;
    // A connection taken. The socket of the connection that gives its place up for it
    // (counted out from here on; the caller shuts it down), or -1 while places are free.
    int Started(const void* connection, int socket, const sockaddr* peer, TClock::time_point now);
    // Its request's head arrived: it no longer waits for one.
    void RequestBegun(const void* connection, TClock::time_point now);
    // A slow handler makes its answer: the connection is never given up meanwhile.
    void Suspended(const void* connection);
    // Its request was answered or given up: it waits for the next head.
    void RequestEnded(const void* connection, TClock::time_point now);
    void Closed(const void* connection);

    // Connections holding a place (those given up and not yet closed not among them).
    unsigned Holding() const { return Holders; }

private:
    struct TShare {
        int Family;
        std::uint64_t Bits;
        auto operator<=>(const TShare&) const = default;
    };
    struct TEntry {
        int Socket;
        TShare Share;
        TClock::time_point Since;  // waiting since, or the request in progress since
        bool InRequest = false;
        bool Suspended = false;
        bool GivenUp = false;
    };

    static TShare ShareOf(const sockaddr* peer);
    const void* Choose(const void* newcomer, TClock::time_point now) const;

    const unsigned Places;
    const unsigned PlacesPerShare;
    const std::chrono::milliseconds Grace;
    std::unordered_map<const void*, TEntry> Entries;
    std::map<TShare, unsigned> Shares;
    unsigned Holders = 0;
};
