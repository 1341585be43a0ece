/*
 * Keeps the books of the server's places: for each connection its socket, share, state and
 * since-time, for each share a count of its connections, and the number of connections holding a
 * place. Started counts a newcomer in and, once holders exceed the places, lets Choose pick one to
 * give up and returns its socket. A given-up connection stays in Entries, no longer counted among
 * the holders, until Closed removes it and lowers its share.
 */
#include "TConnectionAdmission.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

TConnectionAdmission::TConnectionAdmission(unsigned places, unsigned placesPerShare, std::chrono::milliseconds grace)
    : Places(places), PlacesPerShare(placesPerShare), Grace(grace)
{
}

// The share key is an IPv4 address as a number or the top 64 bits of an IPv6 address; a null peer
// or another family falls into one share per family.
TConnectionAdmission::TShare TConnectionAdmission::ShareOf(const sockaddr* peer)
{
    if (!peer)
        return {AF_UNSPEC, 0};
    if (peer->sa_family == AF_INET) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(peer);
        return {AF_INET, ntohl(v4.sin_addr.s_addr)};
    }
    if (peer->sa_family == AF_INET6) {
        const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(peer);
        // An IPv4 client on an IPv6 socket is one IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            std::uint32_t v4 = 0;
            std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof v4);
            return {AF_INET, ntohl(v4)};
        }
        std::uint64_t prefix = 0;
        // The first eight bytes, most significant first, form the /64 prefix.
        for (int i = 0; i < 8; ++i)
            prefix = prefix << 8 | v6.sin6_addr.s6_addr[i];
        return {AF_INET6, prefix};
    }
    return {peer->sa_family, 0};
}

bool TConnectionAdmission::Admits(const sockaddr* peer) const
{
    const auto found = Shares.find(ShareOf(peer));
    return found == Shares.end() || found->second < PlacesPerShare;
}

int TConnectionAdmission::Started(const void* connection, int socket, const sockaddr* peer, TClock::time_point now)
{
    const TShare share = ShareOf(peer);
    const auto [at, added] = Entries.try_emplace(connection, TEntry{socket, share, now});
    // A connection already known is left as it is and counted only once.
    if (!added)
        return -1;
    ++Shares[share];
    // With 256 places the 257th holder makes Holders 257, so one connection, possibly the newcomer
    // itself, gives up its place and Holders returns to 256.
    if (++Holders <= Places)
        return -1;
    const void* chosen = Choose(connection, now);
    TEntry& leaving = Entries.at(chosen);
    leaving.GivenUp = true;
    --Holders;
    return leaving.Socket;
}

const void* TConnectionAdmission::Choose(const void* newcomer, TClock::time_point now) const
{
    const void* waiting = nullptr;
    const void* busy = nullptr;
    TClock::time_point waitingSince = TClock::time_point::max();
    // Only a request begun at least the grace ago qualifies, and each pick lowers the bound, so
    // the oldest one wins.
    TClock::time_point busySince = now - Grace;
    for (const auto& [connection, entry] : Entries) {
        if (connection == newcomer || entry.GivenUp || entry.Suspended)
            continue;
        if (!entry.InRequest && entry.Since < waitingSince) {
            waiting = connection;
            waitingSince = entry.Since;
        } else if (entry.InRequest && entry.Since <= busySince) {
            busy = connection;
            busySince = entry.Since;
        }
    }
    return waiting ? waiting : busy ? busy : newcomer;
}

void TConnectionAdmission::RequestBegun(const void* connection, TClock::time_point now)
{
    const auto found = Entries.find(connection);
    if (found == Entries.end())
        return;
    found->second.InRequest = true;
    found->second.Since = now;
}

void TConnectionAdmission::Suspended(const void* connection)
{
    const auto found = Entries.find(connection);
    if (found != Entries.end())
        found->second.Suspended = true;
}

void TConnectionAdmission::RequestEnded(const void* connection, TClock::time_point now)
{
    const auto found = Entries.find(connection);
    if (found == Entries.end())
        return;
    found->second.InRequest = false;
    found->second.Suspended = false;
    found->second.Since = now;
}

void TConnectionAdmission::Closed(const void* connection)
{
    const auto found = Entries.find(connection);
    if (found == Entries.end())
        return;
    const auto share = Shares.find(found->second.Share);
    if (share != Shares.end() && --share->second == 0)
        Shares.erase(share);
    // A given-up connection was taken off Holders when it gave its place up.
    if (!found->second.GivenUp)
        --Holders;
    Entries.erase(found);
}
