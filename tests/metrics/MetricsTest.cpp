#include "MetricsSnapshot.h"
#include "MirrorCases.h"
#include "MirrorSteps.h"
#include "TDaten.h"
#include "THttpClient.h"
#include "TMetricsExporter.h"
#include "TempDir.h"
#include "VexalVersion.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// A TCP connection to the endpoint on loopback, or -1. Reads give up after 20 s, so a
// server that never answers fails the test instead of hanging it.
int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval patience{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain HTTP/1.0 GET on loopback; the whole answer, headers included.
std::string FetchAnswer(int port, const std::string& path = "/metrics", const std::string& headers = "")
{
    const int fd = Connect(port);
    if (fd < 0)
        return {};
    std::string answer;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

// Runs `promtool check metrics` on the text; returns its exit code and output.
std::pair<int, std::string> Promtool(const std::string& text)
{
    TTempDir dir;
    WriteWholeFile(dir.File("metrics.txt"), text);
    const std::string command = "promtool check metrics < " + dir.File("metrics.txt") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::unique_ptr<TMetricsExporter> StartOnLoopback()
{
    std::string error;
    auto exporter = TMetricsExporter::Start("127.0.0.1:0", error);
    EXPECT_TRUE(exporter) << error;
    if (exporter) {
        EXPECT_GT(exporter->Port(), 0);
    }
    return exporter;
}

TMetricsSnapshot Sample()
{
    TMetricsSnapshot s;
    s.Devices = {{"192.168.1.10", "02:00:00:00:00:01", "Laptop", 1500, 70000, true},
                 {"192.168.1.11", "02:00:00:00:00:02", "He said \"hi\" \\ back\nnext line", 5, 6}};
    s.Routers = {{"192.168.1.1", 1505, 70006, -3}};
    s.Health.FlowDatagrams = 1000;
    s.Health.MacDatagrams = 20;
    s.Health.Malformed = 2;
    s.Health.Dropped = {{"kernel", 7}, {"queue", 1}};
    s.Health.ExportRuns = 12;
    s.Health.ExportFailures = 1;
    s.Health.Commands = {{"started", 3}, {"failed", 0}, {"timed_out", 1}, {"dropped", 0}};
    s.Health.NewDevices = 4;
    s.Limits = {{"02:00:00:00:00:01", "Laptop", 10'485'760, 9'437'184, 1, 0}};
    return s;
}
}

std::string Fetch(int port, const std::string& path = "/metrics", const std::string& headers = "")
{
    const std::string answer = FetchAnswer(port, path, headers);
    const std::size_t body = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200", 0) != 0 && answer.rfind("HTTP/1.0 200", 0) != 0)
        return {};
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

TEST(Metrics, EndpointPassesPromtoolAndEscapesLabels)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    exporter->Update(Sample());
    const std::string text = Fetch(exporter->Port());
    ASSERT_FALSE(text.empty());

    const auto [code, output] = Promtool(text);
    EXPECT_EQ(code, 0) << output << "\n" << text;

    const char* expected[] = {
        R"(vexal_device_upload_octets_total{ip="192.168.1.10",mac="02:00:00:00:00:01",name="Laptop"} 1500)",
        R"(vexal_device_download_octets_total{ip="192.168.1.10",mac="02:00:00:00:00:01",name="Laptop"} 70000)",
        R"(name="He said \"hi\" \\ back\nnext line"} 5)",
        R"(vexal_device_online{ip="192.168.1.10",mac="02:00:00:00:00:01",name="Laptop"} 1)",
        R"(vexal_device_online{ip="192.168.1.11",mac="02:00:00:00:00:02",name="He said \"hi\" \\ back\nnext line"} 0)",
        R"(vexal_router_download_octets_total{ip="192.168.1.1"} 70006)",
        R"(vexal_router_flow_loss{ip="192.168.1.1"} -3)",
        R"(vexal_datagrams_received_total{port="flow"} 1000)",
        R"(vexal_datagrams_received_total{port="mac"} 20)",
        R"(vexal_datagrams_malformed_total 2)",
        R"(vexal_datagrams_dropped_total{cause="kernel"} 7)",
        R"(vexal_export_runs_total 12)",
        R"(vexal_export_failures_total 1)",
        R"(vexal_devices 2)",
        "vexal_build_info{version=\"" VEXAL_VERSION "\"} 1",
        "# TYPE vexal_device_upload_octets_total counter",
        "# TYPE vexal_router_flow_loss gauge",
        R"(vexal_device_limit_octets{mac="02:00:00:00:00:01",name="Laptop"} 10485760)",
        R"(vexal_device_period_octets{mac="02:00:00:00:00:01",name="Laptop"} 9437184)",
        R"(vexal_device_limit_crossings_total{mac="02:00:00:00:00:01",name="Laptop",mark="80"} 1)",
        R"(vexal_device_limit_crossings_total{mac="02:00:00:00:00:01",name="Laptop",mark="100"} 0)",
        R"(vexal_commands_total{outcome="timed_out"} 1)",
        R"(vexal_new_devices_total 4)",
        "# TYPE vexal_device_period_octets gauge",
        "# TYPE vexal_device_limit_crossings_total counter",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nnot in:\n" << text;
    EXPECT_EQ(Fetch(exporter->Port(), "/other"), "");
}

// Devices that left the store leave the output with the next update.
TEST(Metrics, DevicesThatDisappearAreRemoved)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    TMetricsSnapshot s = Sample();
    exporter->Update(s);
    ASSERT_NE(Fetch(exporter->Port()).find("192.168.1.11"), std::string::npos);
    s.Devices.pop_back();
    exporter->Update(s);
    const std::string text = Fetch(exporter->Port());
    EXPECT_EQ(text.find("192.168.1.11"), std::string::npos) << text;
    EXPECT_NE(text.find("192.168.1.10"), std::string::npos);
    EXPECT_EQ(Promtool(text).first, 0);
}

// Updates from one thread while scrapes run: every scrape sees one whole snapshot.
TEST(Metrics, UpdatesWhileScraping)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    std::atomic<bool> done = false;
    std::thread updater([&] {
        for (int round = 1; !done; ++round) {
            TMetricsSnapshot s;
            for (int i = 0; i < 200; ++i)
                s.Devices.push_back({"10.0.0." + std::to_string(i), "m", "n", round, round});
            exporter->Update(std::move(s));
        }
    });
    for (int scrape = 0; scrape < 30; ++scrape) {
        const std::string text = Fetch(exporter->Port());
        ASSERT_FALSE(text.empty());
        // All 200 devices of one snapshot carry the same value.
        const std::size_t at = text.find("vexal_device_upload_octets_total{");
        if (at == std::string::npos)
            continue;  // before the first update
        const std::size_t valueAt = text.find("} ", at) + 2;
        const std::string value = text.substr(valueAt, text.find('\n', valueAt) - valueAt);
        // Only the octet series count: other gauges (build info, online) may carry the
        // same value by chance.
        std::size_t same = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const bool octets = line.rfind("vexal_device_upload_octets_total{", 0) == 0 ||
                                line.rfind("vexal_device_download_octets_total{", 0) == 0;
            if (octets && line.size() > value.size() + 3 && line.compare(line.size() - value.size() - 3, std::string::npos, "\"} " + value) == 0)
                ++same;
        }
        EXPECT_EQ(same, 400u) << "value " << value;
    }
    done = true;
    updater.join();
}

TEST(Metrics, APortInUseIsReportedNotThrown)
{
    auto first = StartOnLoopback();
    ASSERT_TRUE(first);
    std::string error;
    auto second = TMetricsExporter::Start("127.0.0.1:" + std::to_string(first->Port()), error);
    EXPECT_FALSE(second);
    EXPECT_FALSE(error.empty());
}

// From the store: names as UTF-8 whatever the name list sent, damaged rows left out.
TEST(Metrics, SnapshotFromTheStore)
{
    TDaten daten;
    const TLocalTime now = TLocalTime::FromCivil(2025, 1, 1, 12, 0, 0);
    daten.AddUser("192.168.1.10", "02:00:00:00:00:01", "eth1", now);
    daten.AddUser("192.168.1.11", "02:00:00:00:00:02", "eth1", now);
    daten.UserName[0] = "M\xfcller";  // Latin-1
    daten.UserUL.Set(0, "123");
    daten.UserDL.Set(0, "456");
    daten.UserUL.Set(1, "broken");
    daten.AddUser("192.168.1.12", "02:00:00:00:00:03", "eth1", now);
    daten.UserStatus[2] = "0";
    daten.AddRouter("192.168.1.1", 100, now);
    daten.RouterUpload.Set(0, "10");
    daten.RouterDownload.Set(0, "20");
    daten.RouterPLoss[0] = "-2";
    TMetricsHealth health;
    health.ExportRuns = 3;
    const TMetricsSnapshot s = BuildMetricsSnapshot(daten, health);
    ASSERT_EQ(s.Devices.size(), 2u);
    EXPECT_EQ(s.Devices[0].Name, "M\xc3\xbcller");
    EXPECT_TRUE(s.Devices[0].Online) << "the status the export sends";
    EXPECT_FALSE(s.Devices[1].Online);
    EXPECT_EQ(s.Devices[0].UL, 123);
    EXPECT_EQ(s.Devices[0].DL, 456);
    ASSERT_EQ(s.Routers.size(), 1u);
    EXPECT_EQ(s.Routers[0].UL, 10);
    EXPECT_EQ(s.Routers[0].DL, 20);
    EXPECT_EQ(s.Routers[0].PLoss, -2);
    EXPECT_EQ(s.Health.ExportRuns, 3u);
}

// The dashboard in docs/ asks only for series the endpoint serves.
TEST(Metrics, DashboardUsesServedSeries)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    exporter->Update(Sample());
    const std::string text = Fetch(exporter->Port());
    const std::string dashboard = ReadWholeFile(VEXAL_SOURCE_DIR "/docs/grafana-dashboard.json");
    ASSERT_FALSE(dashboard.empty());
    const std::regex name("vexal_[a-z_]+");
    int names = 0;
    for (auto it = std::sregex_iterator(dashboard.begin(), dashboard.end(), name); it != std::sregex_iterator(); ++it) {
        ++names;
        EXPECT_NE(text.find("# TYPE " + it->str() + " "), std::string::npos) << it->str();
    }
    EXPECT_GE(names, 10);
}

// Clients that connect and never finish their request (a slow or hostile one) hold a
// server thread each until the request time-out: a few of them leave room for scrapes,
// and the scrape is answered.
TEST(Metrics, IdleHalfSentRequestsDoNotBlockScrapes)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    exporter->Update(Sample());
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        const int fd = Connect(exporter->Port());
        ASSERT_GE(fd, 0);
        const std::string half = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        idle.push_back(fd);
    }
    EXPECT_NE(Fetch(exporter->Port()).find("vexal_devices 2"), std::string::npos);
    for (const int fd : idle)
        close(fd);
}

// Clients that connect and say nothing cost the server no thread: a scrape is answered
// while 200 of them stay connected (with a thread per connection it waited minutes).
TEST(Metrics, ScrapeIsAnsweredWhile200IdleClientsAreConnected)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    exporter->Update(Sample());
    // Spread over addresses of their own, as many hosts would be.
    const std::vector<std::string> sources = HttpClient::Sources(21, 10);
    std::vector<int> idle;
    for (std::size_t i = 0; i < 200; ++i) {
        const int fd = HttpClient::Connect(exporter->Port(), sources[i % sources.size()]);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_NE(Fetch(exporter->Port()).find("vexal_devices 2"), std::string::npos);
    for (const int fd : idle)
        close(fd);
}

// A family larger than one batch of the writer is still one family: announced once,
// every sample in it, and the text passes promtool.
TEST(Metrics, ThousandsOfDevicesStayOneFamilyEach)
{
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    TMetricsSnapshot s;
    const int devices = 10'000;
    for (int i = 0; i < devices; ++i)
        s.Devices.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "m",
                             "Gerät " + std::to_string(i), i, 2 * i, i % 2 == 0});
    exporter->Update(std::move(s));
    const std::string text = Fetch(exporter->Port());
    const auto [code, output] = Promtool(text);
    EXPECT_EQ(code, 0) << output;
    std::map<std::string, int> samples;
    std::map<std::string, int> types;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# TYPE ", 0) == 0)
            ++types[line.substr(7, line.find(' ', 7) - 7)];
        else if (line.rfind("vexal_device_", 0) == 0)
            ++samples[line.substr(0, line.find('{'))];
    }
    for (const char* family : {"vexal_device_upload_octets_total", "vexal_device_download_octets_total",
                               "vexal_device_online"}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(types[family], 1);
        EXPECT_EQ(samples[family], devices);
    }
    EXPECT_NE(text.find(R"(vexal_device_download_octets_total{ip="10.0.39.15",mac="m",name="Gerät 9999"} 19998)"),
              std::string::npos);
    EXPECT_NE(text.find("vexal_devices 10000\n"), std::string::npos);
}

// Off by default; with a user and a password set, only a scrape that logs in with them
// gets the figures.
TEST(Metrics, BasicAuthenticationWhenUserAndPasswordAreSet)
{
    TMetricsExporter::TOptions options;
    options.Address = "127.0.0.1";
    options.Port = 0;
    options.User = "prometheus";
    options.Password = "geheim";
    std::string error;
    auto exporter = TMetricsExporter::Start(options, error);
    ASSERT_TRUE(exporter) << error;
    exporter->Update(Sample());
    const struct {
        const char* Name;
        std::string Headers;
        bool Served;
    } cases[] = {
        {"no login", "", false},
        {"wrong password", "Authorization: Basic cHJvbWV0aGV1czpmYWxzY2g=\r\n", false},  // prometheus:falsch
        {"right login", "Authorization: Basic cHJvbWV0aGV1czpnZWhlaW0=\r\n", true},     // prometheus:geheim
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string answer = FetchAnswer(exporter->Port(), "/metrics", c.Headers);
        EXPECT_EQ(answer.find("vexal_devices 2") != std::string::npos, c.Served) << answer;
        if (!c.Served) {
            EXPECT_NE(answer.find(" 401 "), std::string::npos) << answer;
        }
    }
}

// What cannot be listened on is said in German, naming the address and port; an
// address that is none is refused before it reaches the server's option text.
TEST(Metrics, WhatCannotBeOpenedIsSaidInGerman)
{
    auto first = StartOnLoopback();
    ASSERT_TRUE(first);
    const struct {
        const char* Name;
        std::string Address;
        int Port;
        std::string Said;
    } cases[] = {
        {"port taken", "127.0.0.1", first->Port(), "127.0.0.1:" + std::to_string(first->Port()) + " lässt sich nicht öffnen"},
        {"not an address", "127.0.0.1,0.0.0.0", 9155, "keine IPv4-Adresse"},
        {"port with a suffix", "0.0.0.0s", 9155, "keine IPv4-Adresse"},
        {"not an IPv6 address", "[::g]", 9155, "keine IPv6-Adresse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMetricsExporter::TOptions options;
        options.Address = c.Address;
        options.Port = c.Port;
        std::string error;
        EXPECT_FALSE(TMetricsExporter::Start(options, error));
        EXPECT_NE(error.find(c.Said), std::string::npos) << error;
        EXPECT_EQ(error.find("CivetServer"), std::string::npos) << error;
    }
}

// With a source, the snapshot is built on the thread that owns the store, when a
// scrape asks and not before.
TEST(Metrics, SnapshotIsBuiltOnTheStoresThreadWhenScraped)
{
    int argc = 1;
    char name[] = "test_metrics";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    std::atomic<int> builds = 0;
    const std::thread::id storeThread = std::this_thread::get_id();
    bool builtElsewhere = false;
    exporter->SetSource(&context, [&] {
        builtElsewhere |= std::this_thread::get_id() != storeThread;
        ++builds;
        TMetricsSnapshot s = Sample();
        s.Devices[0].UL = 1000 + builds;
        return s;
    });
    QTest::qWait(1000);
    EXPECT_EQ(builds, 0) << "nothing is built while nobody scrapes";

    for (int scrape = 1; scrape <= 2; ++scrape) {
        std::string text;
        std::atomic<bool> done = false;
        std::thread client([&] {
            text = Fetch(exporter->Port());
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30'000));
        client.join();
        EXPECT_EQ(builds, scrape);
        EXPECT_NE(text.find("name=\"Laptop\"} " + std::to_string(1000 + scrape) + "\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(builtElsewhere);
    EXPECT_EQ(exporter->SnapshotsBuilt(), 2u);
}

// The devices made off the store's thread from its copy of the users are the ones the
// store gives at once, after any change since the copy was last brought up to date.
TEST(Metrics, DevicesFromTheCopyOfTheUsersAreTheStores)
{
    for (const MirrorCases::TChange& change : MirrorCases::Changes) {
        SCOPED_TRACE(change.Name);
        TDaten d = MirrorCases::Site();
        TUserMirror mirror;
        MirrorCases::RefreshAround(mirror, d, change);
        const std::vector<TMetricsDevice> expected = BuildMetricsSnapshot(d, {}).Devices;
        const std::vector<TMetricsDevice> devices = MetricsDevices(mirror);
        ASSERT_EQ(devices.size(), expected.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(expected[i].IP);
            EXPECT_EQ(devices[i].IP, expected[i].IP);
            EXPECT_EQ(devices[i].MAC, expected[i].MAC);
            EXPECT_EQ(devices[i].Name, expected[i].Name);
            EXPECT_EQ(devices[i].UL, expected[i].UL);
            EXPECT_EQ(devices[i].DL, expected[i].DL);
            EXPECT_EQ(devices[i].Online, expected[i].Online);
        }
    }
}

// Sources that share one copy of the users: while the build of one reads it, the steps
// of the other leave it as it is (the build sees what was counted before it was asked
// for), and once that build is done, they bring it up to date for their own.
TEST(Metrics, ASharedCopyOfTheUsersIsNotSteppedWhileABuildReadsIt)
{
    using TDevices = std::vector<TMetricsDevice>;
    TDaten d = MirrorCases::Site();
    const auto users = std::make_shared<TSharedUserMirror>();
    const auto devices = [](std::shared_ptr<const TUserMirror> copy) -> std::function<TDevices()> {
        return [copy = std::move(copy)] { return MetricsDevices(*copy); };
    };
    const TSnapshotStep<TDevices> scrape = MirrorSteps<TDevices>(d, users, devices);
    const TSnapshotStep<TDevices> page = MirrorSteps<TDevices>(d, users, devices);
    const std::int64_t counted = d.UserDL.Value(0);
    std::function<TDevices()> reading;
    while (!(reading = scrape())) { }
    d.UserDL.Add(0, 1000);
    for (int turn = 0; turn < 3; ++turn)
        EXPECT_FALSE(page()) << "the copy is being read";
    EXPECT_EQ(reading().front().DL, counted);
    reading = {};
    std::function<TDevices()> next;
    while (!(next = page())) { }
    EXPECT_EQ(next().front().DL, counted + 1000);
}

// A source in steps: every step on the store's thread, a chain of them per scrape (none
// while nobody scrapes), the rest of the build on another thread; a scrape sees what was
// counted before it.
TEST(Metrics, SnapshotInStepsIsTakenOnTheStoresThreadAndBuiltOffIt)
{
    int argc = 1;
    char name[] = "test_metrics";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    auto exporter = StartOnLoopback();
    ASSERT_TRUE(exporter);
    const std::thread::id storeThread = std::this_thread::get_id();
    int steps = 0;
    bool steppedElsewhere = false;
    std::atomic<bool> builtHere = false;
    std::int64_t counted = 1000;
    exporter->SetSteps(&context, [&]() -> std::function<TMetricsSnapshot()> {
        steppedElsewhere |= std::this_thread::get_id() != storeThread;
        if (++steps % 3 != 0)
            return {};
        TMetricsSnapshot s = Sample();
        s.Devices[0].UL = counted;
        return [&, s] {
            builtHere = builtHere || std::this_thread::get_id() == storeThread;
            return s;
        };
    });
    QTest::qWait(500);
    EXPECT_EQ(steps, 0) << "nothing is taken while nobody scrapes";
    for (int scrape = 1; scrape <= 2; ++scrape) {
        counted += 7;
        std::string text;
        std::atomic<bool> done = false;
        std::thread client([&] {
            text = Fetch(exporter->Port());
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30'000));
        client.join();
        EXPECT_EQ(steps, 3 * scrape);
        EXPECT_NE(text.find("name=\"Laptop\"} " + std::to_string(counted) + "\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(steppedElsewhere);
    EXPECT_FALSE(builtHere);
    EXPECT_EQ(exporter->SnapshotsBuilt(), 2u);
}
