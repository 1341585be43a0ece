#include "FlowSender.h"

#include "BenchThreads.h"
#include "FlowDatagramBuilder.h"
#include "TemplateDatagramBuilder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace FlowSender {
// 250 users per /24, so that 65,000 users fit in 10.0.0.0/8.
std::array<std::uint8_t, 4> UserOctets(int i)
{
    const int net = i / 250;
    return {10, static_cast<std::uint8_t>(1 + net / 256), static_cast<std::uint8_t>(net % 256),
            static_cast<std::uint8_t>(i % 250 + 1)};
}

std::string UserAddress(int i)
{
    const auto o = UserOctets(i);
    return "10." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
}

namespace {
// Where the flow sequence sits in a datagram of each version, and by how much it
// grows per datagram (v9 counts export packets, v5 and IPFIX count records).
std::size_t SequenceOffset(int version)
{
    return version == 5 ? 16 : version == 9 ? 12 : 8;
}

}

// Sends `rate` datagrams a second for `seconds`, paced per millisecond; returns the count.
long long Send(int version, quint16 port, int users, int rate, double seconds, std::uint32_t firstSequence, double& cpu,
               int core)
{
    if (core >= 0)
        BenchThreads::PinToCore(core);
    // Enough different datagrams that every user gets traffic.
    const int poolSize = std::max(256, users / Records + 1);
    std::vector<std::vector<std::uint8_t>> pool;
    for (int i = 0; i < poolSize; ++i) {
        TFlowDatagramBuilder builder(0);
        TBytes records;
        for (int j = 0; j < Records; ++j) {
            const int user = (i * Records + j) % users;
            const auto o = UserOctets(user);
            const auto client = Ip(o[0], o[1], o[2], o[3]);
            const auto remote = Ip(93, 184, 216, static_cast<std::uint8_t>(j));
            const bool up = j % 2 != 0;
            const std::uint32_t octets = up ? 1400 : 60000;
            builder.Add(up ? client : remote, up ? 50000 : 443, up ? remote : client, up ? 443 : 50000, octets);
            const auto& src = up ? client : remote;
            const auto& dst = up ? remote : client;
            records.Ip(src[0], src[1], src[2], src[3]).Ip(dst[0], dst[1], dst[2], dst[3]);
            records.U16(up ? 50000 : 443).U16(up ? 443 : 50000).U8(6).U32(octets);
        }
        pool.push_back(version == 5 ? builder.Bytes()
                                    : TTemplateDatagramBuilder(static_cast<std::uint16_t>(version), 0)
                                          .Data(FlowTemplateId, records.Data, Records)
                                          .Bytes());
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (version != 5) {
        // The template goes first, from the same socket: IPFIX keys templates by session.
        const auto known = TTemplateDatagramBuilder(static_cast<std::uint16_t>(version), firstSequence)
                               .Template(FlowTemplateId, FlowFields())
                               .Bytes();
        sendto(fd, known.data(), known.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::size_t at = SequenceOffset(version);
    const std::uint32_t step = version == 9 ? 1 : Records;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const long long total = static_cast<long long>(rate * seconds);
    // The template packet took the first v9 sequence number; IPFIX counts data records only.
    std::uint32_t sequence = version == 9 ? firstSequence + 1 : firstSequence;
    long long sent = 0;
    while (sent < total) {
        const auto due = static_cast<long long>(std::chrono::duration<double>(Clock::now() - start).count() * rate);
        for (; sent < std::min(due, total); ++sent) {
            std::vector<std::uint8_t>& datagram = pool[static_cast<std::size_t>(sent % poolSize)];
            datagram[at] = static_cast<std::uint8_t>(sequence >> 24);
            datagram[at + 1] = static_cast<std::uint8_t>(sequence >> 16);
            datagram[at + 2] = static_cast<std::uint8_t>(sequence >> 8);
            datagram[at + 3] = static_cast<std::uint8_t>(sequence);
            sequence += step;
            sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(fd);
    cpu = BenchThreads::ThreadCpuSeconds();
    return sent;
}

}
