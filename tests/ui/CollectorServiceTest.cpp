// The collector as a service runs it: the metrics endpoint built when scraped and a
// taken port tried again; failures of the name import and refusals of the bounded
// tables as status texts (which the headless log writes, as the window shows them).
#include "NetworkNamespace.h"
#include "FlowAccounting.h"
#include "StatusTexts.h"
#include "TCollector.h"
#include "TNameUpdater.h"
#include "TMetricsEndpoint.h"
#include "TStateKeeper.h"
#include "THistoryKeeper.h"
#include "THistoryQuery.h"
#include "TLocalHistory.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "TWebEndpoint.h"
#include "TWebServer.h"
#include "TExportCoordinator.h"
#include "TIngest.h"
#include "TCommandRunner.h"
#include "THttpTestServer.h"
#include "TNameImport.h"
#include "TemplateDatagramBuilder.h"
#include "TDaten.h"
#include "TNewDeviceAlert.h"
#include "TExportStateFile.h"
#include "TExtraSettings.h"
#include "TMetricsExporter.h"
#include "TStateFile.h"
#include "TStateSaver.h"
#include "TTimer.h"
#include "TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
constexpr quint16 MetricsPort = 9155;

// Runs the test body with the working directory in a folder of its own.
class TInTempDir {
public:
    TInTempDir() : Previous(std::filesystem::current_path()) { std::filesystem::current_path(Dir.Path); }
    ~TInTempDir() { std::filesystem::current_path(Previous); }

private:
    TTempDir Dir;
    std::filesystem::path Previous;
};

// A request from a thread of its own while this thread turns the event loop (the
// snapshot is built on it); the whole answer.
std::string Exchange(quint16 port, const std::string& request)
{
    std::string answer;
    std::atomic<bool> done = false;
    std::thread client([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(5000)) {
            socket.write(QByteArray::fromStdString(request));
            QByteArray reply;
            while (socket.waitForReadyRead(10000) || socket.bytesAvailable() > 0)
                reply += socket.readAll();
            answer = reply.toStdString();
        }
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, 30'000))
        ADD_FAILURE() << "no answer from port " << port;
    client.join();
    return answer;
}

std::string Scrape(quint16 port, const std::string& target = "/metrics")
{
    return Exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// A form posted with the given extra header lines.
std::string Post(quint16 port, const std::string& target, const std::string& form, const std::string& headers = "")
{
    return Exchange(port, "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port)
                              + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                              + std::to_string(form.size()) + "\r\n" + headers + "\r\n" + form);
}

// "HTTP/1.1 200 OK...": the status; the body after the head; one header's value.
std::string Status(const std::string& answer)
{
    return answer.size() < 12 ? answer : answer.substr(9, 3);
}

std::string Body(const std::string& answer)
{
    const std::size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : answer.substr(head + 4);
}

TExtraSettings MetricsOn()
{
    TExtraSettings extra;
    extra.HistoryEnabled = false;
    extra.MetricsEnabled = true;
    extra.MetricsPort = MetricsPort;
    return extra;
}
}

// Idle, the collector builds no snapshot: only a scrape makes it build one.
TEST(MetricsService, SnapshotIsBuiltOnlyWhenScraped)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    ASSERT_TRUE(MetricsOn().Save());
    TDaten daten;
    TCollector collector(daten, 0, 0);
    collector.Start();
    ASSERT_NE(collector.MetricsEndpoint().Exporter(), nullptr);
    daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", TLocalTime::Now());
    QTest::qWait(2000);
    EXPECT_EQ(collector.MetricsEndpoint().Exporter()->SnapshotsBuilt(), 0u) << "nothing built while nobody scrapes";
    const std::string answer = Scrape(MetricsPort);
    EXPECT_NE(answer.find("ip=\"192.168.1.7\""), std::string::npos) << answer;
    EXPECT_EQ(collector.MetricsEndpoint().Exporter()->SnapshotsBuilt(), 1u);
    collector.Stop();
}

// A port that another program holds at the start is tried again until it is free; the
// status line says why in German, naming the port.
TEST(MetricsService, TakenPortIsTriedAgain)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    ASSERT_TRUE(MetricsOn().Save());
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::Any, MetricsPort));
    TDaten daten;
    TCollector collector(daten, 0, 0);
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    collector.Timer(QStringLiteral("TimerMetricsRetry")).SetInterval(200);
    collector.Start();
    EXPECT_EQ(collector.MetricsEndpoint().Exporter(), nullptr);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("Metriken: Port 9155 nicht verfügbar")))
        << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("CivetServer")));

    QTest::qWait(500);
    EXPECT_EQ(collector.MetricsEndpoint().Exporter(), nullptr);
    blocker.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector.MetricsEndpoint().Exporter() != nullptr; }, 10'000));
    EXPECT_NE(Scrape(MetricsPort).find("vexal_datagrams_received_total"), std::string::npos);
    EXPECT_FALSE(collector.Timer(QStringLiteral("TimerMetricsRetry")).Enabled());
    collector.Stop();
}

// Every way the name import can fail comes out as a status text.
TEST(CollectorService, NameImportFailuresAreStatusTexts)
{
    THttpTestServer loop(
        [](const QByteArray&) { return THttpTestServer::Response(302, "", "Location: /macs.txt\r\n"); });
    THttpTestServer large([](const QByteArray&) {
        return THttpTestServer::Response(200, QByteArray(TNameImport::MaxBodyBytes + 1, 'x'));
    });
    const struct {
        const char* Name;
        QString Url;
        const char* Said;
    } cases[] = {
        {"redirect loop", loop.Url(), "mehr als 10 Weiterleitungen"},
        {"body too large", large.Url(), "Namensliste größer als 4 MB"},
        {"nobody listening", QStringLiteral("http://127.0.0.1:1/macs.txt"), "HTTP Namensimport fehlgeschlagen: "},
    };
    TInTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten daten;
        daten.HttpUrl = c.Url.toStdString();
        TCollector collector(daten, 0, 0);
        QStringList texts;
        QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
        bool done = false;
        QObject::connect(&collector, &TCollector::NamesImported, [&] { done = true; });
        collector.TimerGetNameTimer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10'000));
        const QString said = texts.join(QLatin1Char('\n'));
        EXPECT_TRUE(said.contains(QStringLiteral("HTTP Namensimport fehlgeschlagen: "))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.Said))) << said.toStdString();
    }
}

// A flood of made-up flow senders fills the router table; the refusals reach the status
// line (within a second, summed up) and the metrics, by cause.
TEST(CollectorService, RefusedRoutersAreShownAndCounted)
{
    TInTempDir dir;
    TDaten daten;
    daten.LocalSubnets = {"192.168.1"};  // else the first text says that no local network is set
    TCollector collector(daten, 0, 0);
    collector.Start();
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    const std::vector<std::uint8_t> header = TTemplateDatagramBuilder(9, 1).Bytes();
    const int flood = static_cast<int>(TDaten::MaxRouters) + 10;
    for (int i = 0; i < flood; ++i)
        collector.NMUDP1DataReceived(header, "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), 2055);
    EXPECT_EQ(daten.RouterCount(), TDaten::MaxRouters);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.isEmpty(); }, 5000));
    EXPECT_TRUE(texts.back().contains(QStringLiteral("Routertabelle voll (4096 Router): 10 neue Absender abgewiesen.")))
        << texts.back().toStdString();
    const TMetricsHealth health = collector.Health();
    const std::pair<std::string, std::uint64_t> routers{"router_table_full", 10};
    EXPECT_NE(std::find(health.Refused.begin(), health.Refused.end(), routers), health.Refused.end());
    collector.Stop();
}

// A full user table of rows without traffic, announced an hour ago (a past flood's
// made-up devices): a new device takes the room of the idle rows, and the status line
// says how many gave way, with the refusals after them.
TEST(CollectorService, IdleRowsGivingWayInAFullUserTableAreShown)
{
    TInTempDir dir;
    TDaten daten;
    daten.LocalSubnets = {"192.168.1", "10"};
    const TLocalTime now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    const TLocalTime hourAgo = TLocalTime::FromCivil(2026, 12, 10, 11, 0, 0);
    for (std::size_t i = 0; i < TDaten::MaxUsers; ++i)
        ASSERT_TRUE(daten.AddUser("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 0xFF) + "."
                                      + std::to_string(i & 0xFF),
                                  "02:01:00:00:00:01", "br-lan", hourAgo));
    TCollector collector(daten, 0, 0);
    collector.Clock = [&] { return now; };
    collector.Start();
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    auto announce = [&](const std::string& ip) {
        const std::string text = "f0 " + ip + " f2 f3 02:00:00:00:07:07 f5 br-lan\n";
        collector.NMUDP2DataReceived({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, "192.168.1.1");
    };
    announce("192.168.1.7");
    EXPECT_EQ(daten.UserCount(), 1u);
    // Other texts may come first (the new device is told as well).
    const QString said = QStringLiteral(
        "Benutzertabelle voll (262144 Geräte): 262144 Geräte ohne Traffic und offline für neue entfernt.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts.join(QLatin1Char('\n')).contains(said); }, 10'000))
        << texts.join(QLatin1Char('\n')).toStdString();

    // Refused devices are told beside them.
    daten.UsersRefused = 3;
    EXPECT_TRUE(RefusalText(collector.Facts()).contains(QStringLiteral(
        "Benutzertabelle voll (262144 Geräte): 262144 Geräte ohne Traffic und offline für neue entfernt, 3 neue Geräte "
        "abgewiesen.")))
        << RefusalText(collector.Facts()).toStdString();
    daten.UsersDropped = 0;
    EXPECT_EQ(RefusalText(collector.Facts()),
              QStringLiteral("Benutzertabelle voll (262144 Geräte): 3 neue Geräte abgewiesen."))
        << "as before when none gave way";
    collector.Stop();
}

// A flow record of more octets than any flow has, among sound ones, in v9 and IPFIX:
// the datagram counts as malformed once (status line and metrics), the record reaches
// no total of either side, the sound records are charged in full.
TEST(CollectorService, FlowBeyondTheOctetBoundIsCountedAsMalformed)
{
    for (const std::uint16_t version : {std::uint16_t{9}, std::uint16_t{10}}) {
        SCOPED_TRACE(version);
        TInTempDir dir;
        TDaten daten;
        daten.LocalSubnets = {"192.168.1"};
        daten.AddUser("192.168.1.2", "02:00:00:00:00:02", "eth1", TLocalTime::Now());
        daten.AddUser("192.168.1.3", "02:00:00:00:00:03", "eth1", TLocalTime::Now());
        TCollector collector(daten, 0, 0);
        collector.Start();
        TBytes body;
        body.Ip(192, 168, 1, 2).Ip(8, 8, 8, 8).U64(100);
        body.Ip(8, 8, 8, 8).Ip(192, 168, 1, 3).U64(9'223'372'036'854'775'807ULL);
        body.Ip(192, 168, 1, 2).Ip(192, 168, 1, 3).U64(1'000'000'000'000'000ULL);
        body.Ip(8, 8, 8, 8).Ip(192, 168, 1, 3).U64(200);
        collector.NMUDP1DataReceived(TTemplateDatagramBuilder(version, 1)
                                         .Template(256, {{8, 4}, {12, 4}, {1, 8}})
                                         .Data(256, body.Data, 4)
                                         .Bytes(),
                                     "192.168.1.1", 2055);
        EXPECT_EQ(collector.Ingest().NetworkErrors, 1u);
        EXPECT_NE(collector.Ingest().NetworkErrorText().indexOf(
                      QStringLiteral("2 Flow-Datensätze von 192.168.1.1 mit 1000000000000000 Oktetten verworfen")),
                  -1)
            << collector.Ingest().NetworkErrorText().toStdString();
        const TMetricsHealth health = collector.Health();
        const std::pair<std::string, std::uint64_t> refused{"flow_octets_out_of_range", 2};
        EXPECT_NE(std::find(health.Refused.begin(), health.Refused.end(), refused), health.Refused.end());
        EXPECT_EQ(daten.UserUL.Text(0), "100");
        EXPECT_EQ(daten.UserDL.Text(1), "200");
        EXPECT_EQ(daten.UserUL.Text(1), "0");
        EXPECT_EQ(daten.RouterUpload.Text(0), "100");
        EXPECT_EQ(daten.RouterDownload.Text(0), "200");
        collector.Stop();
    }
}

// What the database has not received is kept over a stop and a start, in a file of its
// own beside vexal.ini (which keeps its layout): written by the periodic save and at
// the stop (after the last run, which could not reach the database), read at the start.
TEST(CollectorService, UnexportedIntervalIsKeptOverARestart)
{
    TInTempDir dir;
    std::string ini;
    {
        TDaten daten;
        TCollector collector(daten, 0, 0);
        collector.Start();
        daten.LocalSubnets = {"192.168.1"};
        daten.ExportEnabled = true;
        daten.MySqlHost = "127.0.0.1";
        daten.MySqlPort = "1";  // nobody listens: the last run at the stop fails
        daten.AddUser("192.168.1.10", "02:00:00:00:00:0a", "eth0", TLocalTime::Now());
        daten.UserDL.SetValue(0, 5000);
        daten.UserCUL.SetValue(0, 1000);
        daten.UserCDL.SetValue(0, 2000);
        collector.TimerSaveTimer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !collector.Exporter().StateSaver().Busy(); }, 10'000));
        EXPECT_NE(ReadWholeFile(TExportStateFile::DefaultPath).find("U\t192.168.1.10\t02:00:00:00:00:0a\teth0\t1000\t2000"),
                  std::string::npos)
            << "the periodic save writes it";
        daten.UserCDL.Add(0, 500);
        daten.CarriedTraffic.Carry("192.168.1.11", "02:00:00:00:00:0b", "eth0", 30, 40, {});
        collector.Stop();
        ini = TStateFile::Format(daten);
    }
    EXPECT_EQ(ReadWholeFile(TStateFile::DefaultPath), ini);
    TDaten daten;
    TCollector collector(daten, 0, 0);
    collector.Start();
    ASSERT_EQ(daten.UserCount(), 1u);
    EXPECT_EQ(daten.UserDL.Text(0), "5000");
    EXPECT_EQ(daten.UserCUL.Text(0), "1000");
    EXPECT_EQ(daten.UserCDL.Text(0), "2500");
    ASSERT_EQ(daten.CarriedTraffic.size(), 1u);
    EXPECT_EQ(daten.CarriedTraffic.Rows().front()->DL, 40);
    collector.Stop();
}

// A damaged export state file: a clear status text, the file kept aside, and vexal.ini
// loaded whole; nothing of the damaged file is believed.
TEST(CollectorService, DamagedExportStateIsNamedAndPutAside)
{
    TInTempDir dir;
    {
        TDaten saved;
        saved.AddUser("192.168.1.10", "02:00:00:00:00:0a", "eth0", TLocalTime::Now());
        saved.UserDL.SetValue(0, 5000);
        saved.UserUL.SetValue(0, 700);
        saved.UserCDL.SetValue(0, 2000);
        ASSERT_TRUE(TStateFile::Save(saved));
        const std::string whole = TExportStateFile::Format(saved, {});
        WriteWholeFile(TExportStateFile::DefaultPath, whole.substr(0, whole.size() - 5));
    }
    TDaten daten;
    TCollector collector(daten, 0, 0);
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    collector.Start();
    const QString said = texts.join(QLatin1Char('\n'));
    EXPECT_TRUE(said.contains(QStringLiteral("vexal-export.dat ist beschädigt (Zeile 4: abgeschnitten), beiseitegelegt "
                                             "als vexal-export.dat.defekt")))
        << said.toStdString();
    ASSERT_EQ(daten.UserCount(), 1u);
    EXPECT_EQ(daten.UserDL.Text(0), "5000");
    EXPECT_EQ(daten.UserUL.Text(0), "700");
    EXPECT_EQ(daten.UserCDL.Text(0), "0");
    EXPECT_TRUE(std::filesystem::exists("vexal-export.dat.defekt"));
    collector.Stop();
    // The next save writes a whole file again.
    std::vector<TUnsettledRun> runs;
    std::string error;
    TDaten again;
    EXPECT_EQ(TExportStateFile::Load(again, runs, error), TExportStateFile::TLoad::Loaded) << error;
}

// A flood of invented MACs from the LAN: a few are told one by one, the rest as a sum;
// NewDeviceCommand runs for a few, a bounded number wait, the rest are dropped and
// counted; the counting goes on meanwhile.
TEST(CollectorService, FloodOfNewDevicesIsBoundedAndCounted)
{
    TInTempDir dir;
    TExtraSettings extra;
    extra.HistoryEnabled = false;
    extra.NewDeviceCommand = "sleep 600";
    ASSERT_TRUE(extra.Save());
    TDaten site;
    site.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(site.SaveState() != TSaveOutcome::Failed);
    TDaten daten;
    TCollector collector(daten, 0, 0);
    const TLocalTime noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    collector.Clock = [noon] { return noon; };
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    collector.Start();
    constexpr int Flood = 500;
    for (int i = 0; i < Flood; ++i) {
        char text[80];
        std::snprintf(text, sizeof text, "f0 192.168.1.%d f2 f3 02:00:00:00:%02x:%02x f5 eth0", 1 + i % 250, i / 256,
                      i % 256);
        const std::string announcement = text;
        collector.NMUDP2DataReceived(
            std::span(reinterpret_cast<const unsigned char*>(announcement.data()), announcement.size()), "192.168.1.1");
    }
    collector.TimerLimitsTimer();
    EXPECT_EQ(texts.filter(QStringLiteral("Neues Gerät: ")).size(), TNewDeviceAlert::AlertsPerMinute);
    EXPECT_TRUE(texts.contains(QStringLiteral("Neue Geräte: %1 weitere nicht einzeln gemeldet (mehr als %2 je Minute)")
                                   .arg(Flood - TNewDeviceAlert::AlertsPerMinute)
                                   .arg(TNewDeviceAlert::AlertsPerMinute)))
        << texts.join(QLatin1Char('\n')).toStdString();
    const TCommandRunner& commands = collector.DeviceAlerts().Commands();
    EXPECT_EQ(commands.Running(), TCommandRunner::MaxRunning);
    EXPECT_EQ(commands.Waiting(), TCommandRunner::MaxWaiting);
    EXPECT_EQ(commands.Dropped, Flood - TCommandRunner::MaxRunning - TCommandRunner::MaxWaiting);
    const TMetricsHealth health = collector.Health();
    EXPECT_EQ(health.NewDevices, static_cast<std::uint64_t>(Flood));
    EXPECT_NE(std::find(health.Commands.begin(), health.Commands.end(),
                        std::pair<std::string, std::uint64_t>{"dropped", commands.Dropped}),
              health.Commands.end());
    EXPECT_EQ(daten.UserCount(), 250U) << "every announcement was counted";
    collector.Stop();
}

// Without a history the MACs seen are still let go of each second: a site with more
// devices than may wait for the history would otherwise never hear of a new one.
TEST(CollectorService, NewDeviceIsToldWithoutAHistoryAfterManyDevices)
{
    TInTempDir dir;
    TExtraSettings extra;
    extra.HistoryEnabled = false;
    ASSERT_TRUE(extra.Save());
    TDaten site;
    site.LocalSubnets = {"192.168"};
    ASSERT_TRUE(site.SaveState() != TSaveOutcome::Failed);
    TDaten daten;
    TCollector collector(daten, 0, 0);
    TLocalTime now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    collector.Clock = [&now] { return now; };
    QStringList texts;
    QObject::connect(&collector, &TCollector::StatusText, [&](const QString& text) { texts << text; });
    collector.Start();
    auto announce = [&](int i) {
        char text[96];
        std::snprintf(text, sizeof text, "f0 192.168.%d.%d f2 f3 02:00:00:01:%02x:%02x f5 eth0", i / 250, 1 + i % 250,
                      i / 256, i % 256);
        const std::string announcement = text;
        collector.NMUDP2DataReceived(
            std::span(reinterpret_cast<const unsigned char*>(announcement.data()), announcement.size()), "192.168.0.1");
    };
    const int many = static_cast<int>(TNewDeviceAlert::MaxWaiting);
    for (int i = 0; i < many; ++i) {
        announce(i);
        if (i % 500 == 499)
            collector.TimerLimitsTimer();  // once a second in the running program
    }
    collector.TimerLimitsTimer();
    now = TLocalTime::FromCivil(2026, 12, 10, 12, 5, 0);
    texts.clear();
    announce(many);
    EXPECT_EQ(texts.filter(QStringLiteral("Neues Gerät: ")).size(), 1) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(collector.Health().NewDevices, static_cast<std::uint64_t>(many + 1));
    collector.Stop();
}

// The web page of a running collector: the page itself, and its device list from a
// snapshot of the store, names from the LAN as plain text; wrong queries refused.
TEST(WebService, ThePageAndItsDeviceListComeFromTheRunningCollector)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    TExtraSettings extra;
    extra.WebEnabled = true;
    ASSERT_TRUE(extra.Save());
    TDaten daten;
    TCollector collector(daten, 0, 0);
    collector.Start();
    ASSERT_NE(collector.WebEndpoint().Server(), nullptr) << "the page is on as vexal-extra.ini says";
    const quint16 port = static_cast<quint16>(extra.WebPort);
    daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", TLocalTime::Now());
    daten.AddUser("192.168.1.10", "02:00:00:00:00:10", "wlan0", TLocalTime::Now());
    daten.SetUserName(0, "<img src=x onerror=alert(1)>");
    daten.UserDL.SetValue(0, 5'000'000'000);
    daten.UserDL.SetValue(1, 7);

    const std::string list = Scrape(port, "/api/devices?sort=download&order=desc");
    ASSERT_EQ(Status(list), "200") << list;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(Body(list))).object();
    EXPECT_EQ(answer[QStringLiteral("total")].toInt(), 2);
    const QJsonArray devices = answer[QStringLiteral("devices")].toArray();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0][QStringLiteral("name")].toString(), QStringLiteral("<img src=x onerror=alert(1)>"));
    EXPECT_EQ(devices[0][QStringLiteral("download")].toInteger(), 5'000'000'000);
    EXPECT_EQ(devices[1][QStringLiteral("ip")].toString(), QStringLiteral("192.168.1.10"));

    const std::string page = Scrape(port, "/");
    EXPECT_EQ(Status(page), "200") << page;
    EXPECT_NE(page.find("<title>Vexal Capture"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << page;
    EXPECT_EQ(Status(Scrape(port, "/static/devices.js")), "200");
    EXPECT_EQ(Status(Scrape(port, "/api/devices?sort=umsatz")), "400");
    const std::string report = Scrape(port, "/api/report?from=2026-01-01&to=2026-01-31");
    EXPECT_EQ(Status(report), "200") << report;
    EXPECT_NE(report.find("text/csv"), std::string::npos);
    EXPECT_EQ(Body(report).rfind("Datum;IP;MAC", 0), 0u) << report;

    TExtraSettings off = extra;
    off.WebEnabled = false;
    collector.ApplyExtraSettings(off);
    EXPECT_EQ(collector.WebEndpoint().Server(), nullptr);
    collector.Stop();
}

// A device's page from the running collector: its row with today's and the period's
// use (the history's bookings, read again after each write, plus what the row counted
// since), one entry per bucket of the history's series, and 404 for a device the store
// does not have.
// With the metrics switched on, the page's own port answers /metrics too, with the
// metrics' login; off, it does not.
TEST(WebService, ThePagesPortServesTheMetricsWhenTheyAreOn)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    TExtraSettings extra;
    extra.WebEnabled = true;
    ASSERT_TRUE(extra.Save());
    TDaten daten;
    TCollector collector(daten, 0, 0);
    collector.Start();
    daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", TLocalTime::Now());
    const quint16 port = static_cast<quint16>(extra.WebPort);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const std::string login = "Authorization: Basic YWRtaW46Z2VoZWlt\r\n";  // admin:geheim
    struct TCase {
        bool MetricsOn;
        const char* User;
        std::string Headers;
        const char* Status;
    };
    for (const TCase& c : {TCase{false, "", "", "404"}, TCase{true, "", "", "200"}, TCase{true, "admin", "", "401"},
                           TCase{true, "admin", login, "200"}}) {
        SCOPED_TRACE(std::string(c.MetricsOn ? "metrics on" : "metrics off") + ", user '" + c.User + "'"
                     + (c.Headers.empty() ? "" : ", logged in"));
        TExtraSettings settings = extra;
        settings.MetricsEnabled = c.MetricsOn;
        settings.MetricsPort = extra.WebPort + 1;
        settings.MetricsUser = c.User;
        settings.MetricsPassword = *c.User ? "geheim" : "";
        collector.ApplyExtraSettings(settings);
        ASSERT_NE(collector.WebEndpoint().Server(), nullptr);
        const std::string answer = Exchange(port, get + c.Headers + "\r\n");
        EXPECT_EQ(Status(answer), c.Status) << answer;
        if (std::string(c.Status) == "200") {
            EXPECT_NE(answer.find("vexal_device_download_octets_total{"), std::string::npos) << answer;
        }
    }
    collector.Stop();
}

TEST(WebService, TheDevicePageAnswersTheHistorysSeries)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    TExtraSettings extra;
    extra.HistoryEnabled = true;
    extra.WebEnabled = true;
    extra.BillingDay = 15;
    ASSERT_TRUE(extra.Save());
    TDaten daten;
    TCollector collector(daten, 0, 0);
    const TLocalTime now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    collector.Clock = [now] { return now; };
    collector.Start();
    ASSERT_NE(collector.HistoryKeeper().History(), nullptr);
    // The history's first write only marks the totals; the device's octets come after it.
    collector.HistoryKeeper().History()->WaitForWrites();
    const quint16 port = static_cast<quint16>(extra.WebPort);
    daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", now);
    daten.UserDL.SetValue(0, 5000);
    auto write = [&] {
        collector.HistoryKeeper().Record();
        collector.HistoryKeeper().History()->WaitForWrites();
        QTest::qWait(50);  // Written reaches this thread
    };
    write();
    daten.UserDL.SetValue(0, 5300);

    const std::string page = Scrape(port, "/api/device?ip=192.168.1.7");
    ASSERT_EQ(Status(page), "200") << page;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(Body(page))).object();
    const QJsonObject device = answer[QStringLiteral("device")].toObject();
    EXPECT_EQ(device[QStringLiteral("key")].toString(), QStringLiteral("192.168.1.7"));
    EXPECT_EQ(device[QStringLiteral("today")].toInteger(), 5300) << "5000 booked, 300 since";
    EXPECT_EQ(device[QStringLiteral("month")].toInteger(), 5300);
    EXPECT_EQ(answer[QStringLiteral("day")].toString(), QStringLiteral("2026-12-10"));
    EXPECT_EQ(answer[QStringLiteral("period")][QStringLiteral("from")].toString(), QStringLiteral("2026-11-15"));
    EXPECT_TRUE(answer[QStringLiteral("limit")].isNull());
    EXPECT_EQ(answer[QStringLiteral("marks")].toArray().size(), 0);
    const QJsonArray hours = answer[QStringLiteral("hours")].toArray();
    const QJsonArray days = answer[QStringLiteral("days")].toArray();
    const QJsonArray months = answer[QStringLiteral("months")].toArray();
    ASSERT_EQ(hours.size(), THistoryQuery::Hours);
    ASSERT_EQ(days.size(), THistoryQuery::Days);
    ASSERT_EQ(months.size(), 1) << "the history begins in this period";
    EXPECT_EQ(hours.last()[QStringLiteral("hour")].toInt(), 12);
    EXPECT_EQ(hours.last()[QStringLiteral("download")].toInteger(), 5000);
    EXPECT_EQ(days.last()[QStringLiteral("date")].toString(), QStringLiteral("2026-12-10"));
    EXPECT_EQ(days.last()[QStringLiteral("download")].toInteger(), 5000);
    EXPECT_EQ(months.first()[QStringLiteral("date")].toString(), QStringLiteral("2026-11-15"));
    EXPECT_EQ(Status(Scrape(port, "/api/device?key=192.168.1.7")), "200");
    EXPECT_EQ(Status(Scrape(port, "/api/device?ip=192.168.1.99")), "404");
    EXPECT_EQ(Status(Scrape(port, "/api/device")), "400");

    // The totals are reset (the 5300 leave the row for the history) and 200 more come;
    // after the next write the history has booked all, and its marks hold 200: the list
    // reads it again, or it would count the old bookings against the new marks.
    daten.ResetUserTotals();
    daten.UserDL.SetValue(0, 200);
    write();
    const std::string list = Scrape(port, "/api/devices");
    ASSERT_EQ(Status(list), "200") << list;
    const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(Body(list)))
                                .object()[QStringLiteral("devices")]
                                .toArray()
                                .first()
                                .toObject();
    EXPECT_EQ(row[QStringLiteral("today")].toInteger(), 5500);
    EXPECT_EQ(row[QStringLiteral("month")].toInteger(), 5500);
    collector.Stop();
}

// A limit set from the page: only with a login, its session cookie and its token, and
// not from another site's page; what is set is in vexal-limits.ini and counts at once.
TEST(WebService, ALimitIsSetOnlyAfterALoginAndNotFromAnotherSite)
{
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TInTempDir dir;
    TExtraSettings extra;
    extra.HistoryEnabled = false;
    extra.WebEnabled = true;
    extra.WebUser = "verwalter";
    extra.WebPassword = "ge heim&";
    ASSERT_TRUE(extra.Save());
    TDaten daten;
    TCollector collector(daten, 0, 0);
    collector.Start();
    daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", TLocalTime::Now());
    const quint16 port = static_cast<quint16>(extra.WebPort);
    const std::string limit = "mac=02%3A00%3A00%3A00%3A00%3A07&octets=1048576";
    auto limits = [&] { return collector.DeviceAlerts().Limits().Limits().size(); };

    auto session = [&](const std::string& headers) {
        const std::string answer =
            Exchange(port, "GET /api/session HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        return Body(answer);
    };
    EXPECT_EQ(session(""), "{\"login\":true,\"active\":false}");
    EXPECT_EQ(Status(Post(port, "/api/limit", limit)), "403") << "no login";
    EXPECT_EQ(Status(Post(port, "/api/login", "user=verwalter&password=falsch")), "401");
    const std::string login = Post(port, "/api/login", "user=verwalter&password=ge+heim%26");
    ASSERT_EQ(Status(login), "200") << login;
    const std::size_t cookieAt = login.find("vexal_session=");
    ASSERT_NE(cookieAt, std::string::npos) << login;
    EXPECT_NE(login.find("HttpOnly; SameSite=Strict"), std::string::npos) << login;
    const std::string cookie = "Cookie: " + login.substr(cookieAt, login.find(';', cookieAt) - cookieAt) + "\r\n";
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(Body(login))).object();
    const std::string token = "X-Vexal-Token: " + answer[QStringLiteral("token")].toString().toStdString() + "\r\n";

    EXPECT_EQ(Status(Post(port, "/api/limit", limit, cookie)), "403") << "the cookie alone, as another site sends it";
    EXPECT_EQ(Status(Post(port, "/api/limit", limit, cookie + token + "Origin: http://boese.example\r\n")), "403");
    EXPECT_EQ(limits(), 0u);
    const std::string set = Post(port, "/api/limit", limit, cookie + token);
    EXPECT_EQ(Status(set), "200") << set;
    ASSERT_EQ(limits(), 1u);
    EXPECT_EQ(collector.DeviceAlerts().Limits().Limits().begin()->second.Octets, 1'048'576);
    EXPECT_EQ(session(cookie), "{\"login\":true,\"active\":true}");
    const std::string list = Scrape(port, "/api/devices");
    const QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(Body(list)))
                                  .object()[QStringLiteral("devices")]
                                  .toArray()
                                  .first()[QStringLiteral("limit")]
                                  .toObject();
    EXPECT_EQ(shown[QStringLiteral("octets")].toInteger(), 1'048'576) << list;
    EXPECT_EQ(shown[QStringLiteral("said")].toInt(), 0);
    // Past both marks: the device's page tells them, with the time this program did.
    daten.UserDL.SetValue(0, 2 * 1'048'576);
    collector.TimerLimitsTimer();
    const std::string page = Scrape(port, "/api/device?ip=192.168.1.7");
    const QJsonObject device = QJsonDocument::fromJson(QByteArray::fromStdString(Body(page))).object();
    EXPECT_EQ(device[QStringLiteral("limit")][QStringLiteral("said")].toInt(), 100) << page;
    EXPECT_EQ(device[QStringLiteral("limit")][QStringLiteral("use")].toInteger(), 2 * 1'048'576);
    const QJsonArray marks = device[QStringLiteral("marks")].toArray();
    ASSERT_EQ(marks.size(), 2) << page;
    for (const QJsonValue mark : marks) {
        EXPECT_TRUE(mark[QStringLiteral("said")].toBool());
        EXPECT_EQ(mark[QStringLiteral("at")].toString().size(), 16) << page;
    }
    EXPECT_TRUE(device[QStringLiteral("hours")].toArray().isEmpty()) << "no history";
    std::ifstream file("vexal-limits.ini");
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("02:00:00:00:00:07"), std::string::npos) << written;

    EXPECT_EQ(Status(Post(port, "/api/limit", "mac=02%3A00%3A00%3A00%3A00%3A07&octets=x", cookie + token)), "400");
    EXPECT_EQ(Status(Post(port, "/api/limit", "mac=erfunden&octets=5", cookie + token)), "404")
        << "no limit for a MAC no device has";
    EXPECT_EQ(limits(), 1u);
    EXPECT_EQ(Status(Post(port, "/api/limit", "mac=02%3A00%3A00%3A00%3A00%3A07&octets=0", cookie + token)), "200");
    EXPECT_EQ(limits(), 0u) << "0 removes it";
    EXPECT_EQ(Status(Post(port, "/api/logout", "", cookie)), "200");
    EXPECT_EQ(Status(Post(port, "/api/limit", limit, cookie + token)), "403") << "logged out";
    collector.Stop();
}
