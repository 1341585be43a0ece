#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <string>

// The benchmarks' router: NetFlow v5, v9 or IPFIX datagrams of Records flows each over
// loopback, the flows spread over the users' addresses (10.0.0.0/8, 250 per /24), paced
// to a rate.
namespace FlowSender {
constexpr int Records = 30;
// Every datagram carries 15 uploads of 1400 octets and 15 downloads of 60000.
constexpr long long OctetsPerDatagram = 15LL * 1400 + 15LL * 60000;

// The address of user i (as its octets, and as text).
std::array<std::uint8_t, 4> UserOctets(int i);
std::string UserAddress(int i);

// Sends `rate` datagrams a second for `seconds` to 127.0.0.1:port, paced per
// millisecond, from the calling thread (pinned to `core` unless it is -1); returns the
// count, and the thread's CPU seconds in cpu. Non-v5 versions send their template first.
long long Send(int version, quint16 port, int users, int rate, double seconds, std::uint32_t firstSequence, double& cpu,
               int core = 1);
}
