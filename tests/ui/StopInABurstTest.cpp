#include "FlowDatagramBuilder.h"
#include "LoopbackDatagram.h"
#include "NetworkNamespace.h"
#include "SqliteQuery.h"
#include "TDaten.h"
#include "TExportStateFile.h"
#include "THeadlessProgram.h"
#include "TStateFile.h"
#include "TempDir.h"
#include "TestDatabaseCheck.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

// A stop that comes in the middle of a burst: the program must stop receiving, count
// everything that reached its socket, export, and then write vexal.ini, the export
// state and the history from the same final counts. The kernel of the test's own
// network namespace tells what reached the socket: what was sent, less what found no
// socket (the program had ended) and what the socket refused (after receiving ended).
namespace {
constexpr int Devices = 20;
constexpr int Datagrams = 30'000;
constexpr std::uint32_t Octets = 1'000;

struct TUdpCounters {
    std::uint64_t InDatagrams = 0;
    std::uint64_t NoPorts = 0;
    std::uint64_t InErrors = 0;
};

// The "Udp:" lines of /proc/net/snmp: the names, then the values.
TUdpCounters UdpCounters()
{
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    std::istringstream n(names);
    std::istringstream v(values);
    std::map<std::string, std::uint64_t> counters;
    std::string name;
    std::string value;
    while (n >> name && v >> value)
        if (name != "Udp:")
            counters[name] = std::stoull(value);
    return {counters["InDatagrams"], counters["NoPorts"], counters["InErrors"]};
}

std::string DeviceIp(int i)
{
    return "192.168.1." + std::to_string(10 + i);
}

// The number in the last "UDP-Port 2055: N Datagramme <what>" of the log (drops are
// said as running totals), 0 when none is said.
std::uint64_t LastCount(const QString& log, const QString& what)
{
    const QRegularExpression said(QStringLiteral("UDP-Port 2055: (?:.*, )?(\\d+) Datagramme? ")
                                  + QRegularExpression::escape(what));
    std::uint64_t count = 0;
    for (const QRegularExpressionMatch& match : said.globalMatch(log))
        count = match.captured(1).toULongLong();
    return count;
}

using TTotals = std::map<std::string, std::uint64_t>;

std::uint64_t Sum(const TTotals& totals)
{
    std::uint64_t sum = 0;
    for (const auto& [ip, octets] : totals)
        sum += octets;
    return sum;
}

// Sends the burst at about 10,000 datagrams a second, one flow each, round the devices;
// `sent` says how far it has come.
void SendBurst(std::atomic<int>& sent)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2055);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Datagrams; ++i) {
        const auto bytes = TFlowDatagramBuilder(static_cast<std::uint32_t>(i))
                               .Add(Ip(8, 8, 8, 8), 443, Ip(192, 168, 1, static_cast<std::uint8_t>(10 + i % Devices)),
                                    50000, Octets)
                               .Bytes();
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent.store(i + 1, std::memory_order_relaxed);
        if (i % 100 == 99)
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 10));
    }
    ::close(fd);
}

TTotals StateTotals(const TTempDir& dir)
{
    TDaten saved;
    EXPECT_TRUE(TStateFile::Load(saved, dir.File("vexal.ini")));
    TTotals totals;
    for (std::size_t row = 0; row < saved.UserCount(); ++row)
        totals[saved.UserIP[row]] += static_cast<std::uint64_t>(saved.UserDL.Value(row));
    return totals;
}

TTotals HistoryTotals(const TTempDir& dir)
{
    TTotals totals;
    for (const std::string& row : SqliteColumn(dir.File("vexal-history.sqlite"),
                                               QStringLiteral("select ip || ' ' || sum(dloktets) from traffic group by ip")))
        if (const auto space = row.find(' '); space != std::string::npos)
            totals[row.substr(0, space)] += std::stoull(row.substr(space + 1));
    return totals;
}

// The test's own connection through the server's socket: the test runs in a network
// namespace of its own, where the server's TCP port is out of reach.
QSqlDatabase SocketCheck(const std::map<std::string, std::string>& server, const QString& name)
{
    QSqlDatabase check = TestDatabaseCheck(server, name);
    check.setHostName(QStringLiteral("localhost"));
    check.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + QString::fromStdString(server.at("socket")));
    return check;
}

// What the database holds, and what the export state file keeps for it.
TTotals DatabaseTotals(const std::map<std::string, std::string>& server, const TTempDir& dir)
{
    TTotals totals;
    {
        QSqlDatabase check = SocketCheck(server, QStringLiteral("stop-burst-check"));
        EXPECT_TRUE(check.open()) << check.lastError().text().toStdString();
        QSqlQuery query(check);
        EXPECT_TRUE(query.exec(QStringLiteral("select ip, sum(dloktets) from traffic group by ip")));
        while (query.next())
            totals[query.value(0).toString().toStdString()] += query.value(1).toULongLong();
        check.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stop-burst-check"));
    std::ifstream in(dir.File("vexal-export.dat"), std::ios::binary);
    if (!in)
        return totals;
    std::ostringstream text;
    text << in.rdbuf();
    TExportStateFile::TContent pending;
    std::string error;
    EXPECT_TRUE(TExportStateFile::Parse(text.str(), pending, error)) << error;
    for (const TTrafficRow& row : pending.Users)
        totals[row.IP] += static_cast<std::uint64_t>(row.DL);
    for (const TCarriedRow& row : pending.Carried)
        totals[row.IP] += static_cast<std::uint64_t>(row.DL);
    return totals;
}
}

TEST(Headless, StopInABurstLeavesEveryStoreWithWhatReachedTheSocket)
{
    const auto server = TestDatabaseConnection();
    ASSERT_FALSE(server.empty()) << "VEXAL_TEST_MYSQL names no connection file; run the tests through ctest";
    struct TCase {
        int Signal;
        bool Export;
    };
    for (const TCase& c : {TCase{SIGTERM, true}, TCase{SIGINT, true}, TCase{SIGHUP, true}, TCase{SIGTERM, false},
                           TCase{SIGINT, false}, TCase{SIGHUP, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.Signal)) + (c.Export ? ", export on" : ", export off"));
        // A namespace of its own for each run: the kernel's counters are this run's alone.
        // The database is reached through its Unix socket, which crosses namespaces.
        ASSERT_TRUE(EnterOwnNetworkNamespace());
        TTempDir dir;
        TDaten d;
        d.LocalSubnets = {"192.168.1"};
        if (c.Export) {
            ExportToTestDatabase(d, server);
            d.MySqlHost = "localhost";
            d.ExportInterval = 2;
            {
                QSqlDatabase check = SocketCheck(server, QStringLiteral("stop-burst-clear"));
                ASSERT_TRUE(check.open()) << check.lastError().text().toStdString();
                QSqlQuery(check).exec(QStringLiteral("delete from traffic"));
                check.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("stop-burst-clear"));
        }
        ASSERT_TRUE(TStateFile::Save(d, dir.File("vexal.ini")));

        THeadlessProgram program(dir, {QStringLiteral("--headless")},
                                 {{QStringLiteral("MYSQL_UNIX_PORT"), QString::fromStdString(server.at("socket"))}});
        ASSERT_TRUE(program.Running());
        for (int i = 0; i < Devices; ++i)
            Announce("f0 " + DeviceIp(i) + " f2 f3 02:00:00:00:00:" + std::to_string(10 + i) + " f5 eth0\n");
        // A flow for an address not announced yet reaches no device: the burst waits until
        // all twenty are known (ten told one by one, the rest in one line).
        ASSERT_TRUE(program.Said(QStringLiteral("Neue Geräte: 10 weitere nicht einzeln gemeldet")));
        const TUdpCounters start = UdpCounters();

        std::atomic<int> sent{0};
        std::thread sender(SendBurst, std::ref(sent));
        while (sent.load() < Datagrams / 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(static_cast<pid_t>(program.Program.processId()), c.Signal);
        sender.join();
        ASSERT_TRUE(program.Program.waitForFinished(30000)) << "still running after the signal";
        program.Log += QString::fromUtf8(program.Program.readAllStandardError());
        EXPECT_EQ(program.Program.exitCode(), 0) << program.Log.toStdString();

        const TUdpCounters end = UdpCounters();
        const std::uint64_t noSocket = end.NoPorts - start.NoPorts;
        const std::uint64_t refused = end.InErrors - start.InErrors;
        const std::uint64_t counted = Datagrams - noSocket - refused;
        std::cout << "  " << strsignal(c.Signal) << (c.Export ? ", export on: " : ", export off: ") << Datagrams
                  << " sent, " << counted << " reached the socket, " << refused << " refused after receiving ended, "
                  << noSocket << " after the end\n";
        EXPECT_EQ(end.InDatagrams - start.InDatagrams, counted) << "every datagram that reached the socket was read";
        EXPECT_EQ(LastCount(program.Log, QStringLiteral("vom System verworfen"))
                      + LastCount(program.Log, QStringLiteral("beim Beenden nach dem Empfangsende verworfen")),
                  refused)
            << "what the kernel refused is said: " << program.Log.toStdString();

        const TTotals state = StateTotals(dir);
        EXPECT_EQ(Sum(state), counted * Octets) << "sent " << Datagrams << ", no socket " << noSocket << ", refused "
                                                << refused << "; " << program.Log.toStdString();
        EXPECT_EQ(HistoryTotals(dir), state);
        if (c.Export) {
            EXPECT_EQ(DatabaseTotals(server, dir), state);
        }
    }
}
