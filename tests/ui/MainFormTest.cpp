/*
 * Drives the main window end to end through the fixture. Each test writes a state file into the
 * test's own directory, creates the collector and window, and sends datagrams over loopback to the
 * collector's flow and MAC listeners. Results are read back from the shared TDaten, the grid
 * models, named child widgets and the status line label Label2. Showing the window loads the state
 * and starts the timers, and datagrams sent before Show() are dropped, so the order Create, Show,
 * send matters. Saving, clearing and export are triggered by calling the collector's timer slots
 * directly instead of waiting for their periods.
 */
#include "MainFormFixture.h"
#include "TDeviceAlerts.h"
#include "TExportCoordinator.h"
#include "THistoryKeeper.h"
#include "TStateKeeper.h"
#include "TBarChart.h"
#include "TErrorReport.h"
#include "TIngest.h"
#include "TRouterGridModel.h"
#include "TStateFile.h"
#include "TStateSaver.h"
#include "TTimer.h"
#include "TUserGridModel.h"
#include "TextForms.h"

#include <QMessageBox>
#include <QStandardItemModel>
#include <QProgressBar>
#include <QTableView>

namespace {
// Builds the text of a state file with one local subnet and the given export settings, using the
// same TStateFile formatter the program loads with, so a test starts from a known configuration.
std::string StateFile(const std::string& localSubnet, int exportInterval = 30, bool exportEnabled = false)
{
    TDaten d;
    d.LocalSubnets = {localSubnet};
    d.ExportInterval = exportInterval;
    d.ExportEnabled = exportEnabled;
    d.VersionText = "not saved";
    return TStateFile::Format(d);
}
}

TEST_F(MainFormTest, LiveDatagramsOverLoopbackReachTheGrids)
{
    // The local subnet 192.168.1 makes the senders .23 and .24 local users; without it nothing is
    // assigned to anyone, as the first-start test shows.
    WriteWholeFile("vexal.ini", StateFile("192.168.1"));
    Create();
    EXPECT_TRUE(Form->Collector().Ingest().FlowListener().Bound());
    EXPECT_GE(Form->Collector().Ingest().FlowListener().ReceiveBuffer(), 4 * 1024 * 1024)
        << "room for bursts and VM stalls";

    // Before the window is shown everything is discarded.
    SendMac("f0 192.168.1.23  f2 f3   02:1a:2b:3c:4d:5e f5 eth1\n");
    SendFlow(TFlowDatagramBuilder(1).Add(Ip(192, 168, 1, 23), 1, Ip(8, 8, 8, 8), 80, 100).Bytes());
    // Gives the event loop 100 ms to handle anything that was going to be handled; the counts must
    // still be zero afterwards.
    QTest::qWait(100);
    EXPECT_EQ(Daten.UserCount(), 0u);
    EXPECT_EQ(Daten.RouterCount(), 0u);
    EXPECT_EQ(Form->Collector().Ingest().MacDatagramCount, 0);

    Show();
    EXPECT_EQ(Daten.LocalSubnets, std::vector<std::string>{"192.168.1"}) << "state loaded when shown";
    EXPECT_EQ(LabelText("CoolLabel13"), "Version #1");
    SendMac("f0 192.168.1.23  f2 f3   02:1a:2b:3c:4d:5e f5 eth1\n");
    SendMac("f0 192.168.1.24 f2 f3 02:00:00:00:00:24 f5 wlan0\n");
    // qWaitFor keeps the event loop running so the listener can read; the two announcements create
    // the two users.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 2; }, 5000));
    // Sequence 5000 with two records: .23 uploads 1'048'576 bytes to port 443, and .24 downloads
    // 2'097'152 bytes from port 443.
    SendFlow(TFlowDatagramBuilder(5000)
                 .Add(Ip(192, 168, 1, 23), 40000, Ip(8, 8, 8, 8), 443, 1'048'576)
                 .Add(Ip(8, 8, 8, 8), 443, Ip(192, 168, 1, 24), 40001, 2'097'152)
                 .Bytes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.RouterCount() == 1 && Daten.UserUL.Text(0) == "1048576"; }, 5000));
    // The light is checked right after arrival, then must go off again within a second.
    EXPECT_TRUE(Child<QLabel>("Image7")->isVisibleTo(Form.get())) << "the arrival light is on";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Child<QLabel>("Image7")->isVisibleTo(Form.get()); }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !MemoText("CoolMemo1").isEmpty(); }, 1000));
    EXPECT_EQ(MemoText("CoolMemo1"), "IP:127.0.0.1\nFS:5000 Count :2");
    // 49 matches the byte length of the second announcement, the last one received, followed by
    // its MAC and IP.
    EXPECT_EQ(MemoText("CoolMemo2"), "IP:127.0.0.1 (49)\n02:00:00:00:00:24\n192.168.1.24 [2]");

    // Moves the test clock on by 2 s before the redraw; the collector reads time only through the
    // Clock set in Create().
    Now.MsOfDay += 2000;
    Form->TimerShowingTimer();
    const auto& rows = Form->Users().Model().Rows();
    ASSERT_EQ(rows.size(), 2u);
    // .24 downloaded 2'097'152 bytes and .23 none, so .24 comes first.
    EXPECT_EQ(rows[0].IP, "192.168.1.24") << "sorted by download, largest first";
    const TUserGridModel& users = Form->Users().Model();
    EXPECT_EQ(users.index(0, TUserGridModel::ColDL).data().toString(), "2.000 MB");
    // The same 2'097'152 bytes show as 2.000 MB in the total and as 2048.000 kB in the current
    // counter, since 2'097'152 / 1024 = 2048.
    EXPECT_EQ(users.index(0, TUserGridModel::ColCDL).data().toString(), "2048.000 kB");
    EXPECT_EQ(users.index(0, TUserGridModel::ColCUL).data().toString(), "") << "a counter of \"0\" shows empty";
    EXPECT_EQ(users.index(1, TUserGridModel::ColUL).data().toString(), "1.000 MB");
    EXPECT_EQ(users.index(0, TUserGridModel::ColNIC).data().toString(), "wlan0");
    EXPECT_EQ(users.index(0, TUserGridModel::ColName).data().toString(), "-");
    EXPECT_EQ(users.index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(144, 200, 172));
    EXPECT_EQ(users.index(0, TUserGridModel::ColDL).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(LabelText("CoolLabel7"), "2/2 User");
    EXPECT_EQ(Daten.UserStatus[0], "1");

    const TRouterGridModel& routers = Form->RouterGrid();
    ASSERT_EQ(routers.rowCount(), 1);
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColIP).data().toString(), "127.0.0.1");
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColSequenz).data().toString(), "5000");
    // 5002 equals the sequence 5000 plus the datagram's two records.
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColRecordCount).data().toString(), "5002");
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColUp).data().toString(), "1.000 MB");
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColDown).data().toString(), "2.000 MB");
    EXPECT_EQ(routers.index(0, TRouterGridModel::ColPLoss).data().toString(), "0");
    EXPECT_EQ(LabelText("CoolLabel2"), "Upload = 1.000 MB Download = 2.000 MB");
    EXPECT_EQ(LabelText("CoolLabel1"), "127.0.0.1");
    // Chart2 holds upload per port in blue and Chart3 download per port in green; Chart1 has one
    // upload and download pair per router, the router's address on the first bar only.
    EXPECT_EQ(Child<TBarChart>("Chart2")->Bars(), (std::vector<TBar>{{1'048'576, "443", QColor(0, 0, 255)}}));
    EXPECT_EQ(Child<TBarChart>("Chart3")->Bars(), (std::vector<TBar>{{2'097'152, "443", QColor(0, 128, 0)}}));
    EXPECT_EQ(Child<TBarChart>("Chart1")->Bars(),
              (std::vector<TBar>{{1'048'576, "127.0.0.1", QColor(0, 0, 255), "1.000 MB"},
                                 {2'097'152, "", QColor(0, 128, 0), "2.000 MB"}}));

    // Closing saves the state.
    std::filesystem::remove("vexal.ini");
    // The state file was removed just above, so finding it again proves that close() wrote it,
    // with both users and .24's download in row 1.
    Form->close();
    TDaten reloaded;
    EXPECT_TRUE(TStateFile::Load(reloaded, "vexal.ini"));
    EXPECT_EQ(reloaded.UserCount(), 2u);
    EXPECT_EQ(reloaded.UserDL.Text(1), "2097152");
}

TEST_F(MainFormTest, NetworkFaultsAreCountedInTheStatusLineNeverAsBoxes)
{
    WriteWholeFile("vexal.ini", StateFile("192.168.1"));
    Create();
    Show();
    // Three bytes are too short to be a flow datagram, which makes the first counted fault.
    SendFlow({1, 2, 3});
    ASSERT_TRUE(QTest::qWaitFor([&] { return LabelText("Label2").startsWith("1 "); }, 5000));
    // The singular wording for one fault, the plural for four.
    EXPECT_TRUE(LabelText("Label2").startsWith("1 fehlerhaftes Datagramm, zuletzt: ")) << LabelText("Label2").toStdString();
    SendMac("nur drei Felder");
    // Four faults in all: the three-byte flow, a MAC text with too few fields, a 3000-byte flow
    // and a 2049-byte MAC text.
    std::vector<std::uint8_t> huge = TFlowDatagramBuilder(1).Bytes();
    huge.resize(3000);
    SendFlow(huge);
    SendMac(std::string(2049, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Collector().Ingest().NetworkErrors == 4; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LabelText("Label2").startsWith("4 fehlerhafte Datagramme"); }, 1000));
    // Network faults never open the error report box.
    EXPECT_FALSE(Form->ErrorReport().Showing());
    // 15 is the byte length of the malformed text; the oversized MAC text never reached the memo.
    EXPECT_EQ(MemoText("CoolMemo2"), "IP:127.0.0.1 (15)") << "only the first line for a malformed announcement";
    EXPECT_EQ(Form->Collector().Ingest().MacDatagramCount, 1) << "the oversized one is rejected before it is handled";

    // A good datagram afterwards is handled normally; the clearing tick empties the line.
    SendFlow(TFlowDatagramBuilder(9).Add(Ip(192, 168, 1, 5), 1, Ip(8, 8, 8, 8), 53, 10).Bytes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.RouterCount() == 1; }, 5000));
    EXPECT_EQ(Daten.RouterUpload.Text(0), "10");
    // Clearing runs after a good datagram, so nothing keeps the fault line in view.
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), "");
}

// A first start has no local network: what arrives is counted for no one, and the
// status line says why and where to change it, until a local network is configured.
TEST_F(MainFormTest, FirstStartWithoutLocalNetworkSaysSoInTheStatusLine)
{
    // No state file is written, so there is no local subnet.
    Create();
    Show();
    const QString note = "Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
                         "Bitte unter \"Netzwerk Konf.\" die lokalen Subnetze oder IPs eintragen.";
    // Without arrivals the clearing tick has nothing to report.
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), "") << "nothing to say before anything arrives";
    SendMac("f0 192.168.1.23 f2 f3 02:1a:2b:3c:4d:5e f5 eth1\n");
    SendFlow(TFlowDatagramBuilder(1).Add(Ip(192, 168, 1, 23), 1, Ip(8, 8, 8, 8), 80, 100).Bytes());
    // The flow is counted for its router even though no user exists, so the wait ends on the
    // router count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.RouterCount() == 1; }, 5000));
    EXPECT_EQ(Daten.UserCount(), 0u);
    EXPECT_EQ(LabelText("Label2"), note);
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), note) << "the port check keeps it in view";

    // Setting the subnet directly in the shared data is enough for the next clearing tick to drop
    // the note.
    Daten.LocalSubnets = {"192.168.1"};
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), "");
}

TEST_F(MainFormTest, FailedSaveIsReportedOnceInTheStatusLine)
{
    Create();
    Show();
    // A directory with the state file's name makes every write of that file fail.
    std::filesystem::create_directory("vexal.ini");  // nothing can be saved there
    // The save goes on the saver's thread; its outcome comes back to the window.
    auto save = [this] {
        Form->Collector().TimerSaveTimer();
        // Busy right after the call shows the save runs on another thread; waiting for it to end
        // lets the outcome reach the label.
        ASSERT_TRUE(Form->Collector().StateKeeper().Saver().Busy());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->Collector().StateKeeper().Saver().Busy(); }, 5000));
    };
    save();
    EXPECT_EQ(LabelText("Label2"), "vexal.ini konnte nicht gespeichert werden");
    // The clearing tick empties the line before the second failed save.
    Form->Collector().TimerClearPortsTimer();
    // A second failure in a row leaves the line empty.
    save();
    EXPECT_EQ(LabelText("Label2"), "") << "once, not at every save period";
    std::filesystem::remove("vexal.ini");
    // A good save writes a regular file and arms the report again for the next failure.
    save();
    EXPECT_TRUE(std::filesystem::is_regular_file("vexal.ini"));
    EXPECT_EQ(LabelText("Label2"), "");
    std::filesystem::remove("vexal.ini");
    std::filesystem::create_directory("vexal.ini");
    save();
    EXPECT_EQ(LabelText("Label2"), "vexal.ini konnte nicht gespeichert werden") << "again after a good save";
}

TEST_F(MainFormTest, TimersStartWhenShownWithTheirPeriods)
{
    // Export interval 0 sets up the case checked at the end.
    WriteWholeFile("vexal.ini", StateFile("10", 0));
    Create();
    // Every timer stays off until the window is shown.
    for (const char* name : {"TimerShowing", "TimerGetName", "TimerSave", "TimerClearPorts", "TimerMySQLExport"})
        EXPECT_FALSE(Form->Timer(QString::fromLatin1(name)).Enabled()) << name;
    Show();
    const std::pair<const char*, int> periods[] = {
        {"TimerShowing", 750}, {"TimerGetName", 38'254}, {"TimerSave", 57'254}, {"TimerClearPorts", 10'000}};
    for (const auto& [name, interval] : periods) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Form->Timer(QString::fromLatin1(name)).Running());
        EXPECT_EQ(Form->Timer(QString::fromLatin1(name)).Interval(), interval);
        EXPECT_TRUE(Form->Timer(QString::fromLatin1(name)).Precise()) << "57,254 ms, not 57 s";
    }
    // An export period of 0 is enabled but never fires.
    EXPECT_TRUE(Form->Timer(QStringLiteral("TimerMySQLExport")).Enabled());
    // Enabled but not running is how an export period of 0 shows.
    EXPECT_FALSE(Form->Timer(QStringLiteral("TimerMySQLExport")).Running());
    // The real display timer redraws on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !LabelText("CoolLabel2").isEmpty(); }, 3000));
}

TEST_F(MainFormTest, ProgressBarsAdvanceOnlyWhenTheirJobIsConfigured)
{
    // Export enabled every 2 s.
    WriteWholeFile("vexal.ini", StateFile("10", 2, true));
    Create();
    Show();
    auto* http = Child<QProgressBar>("ProgressBar2");
    auto* sql = Child<QProgressBar>("ProgressBar3");
    // The name list bar runs to the name timer's 38'254 ms period, the export bar to 2 s, 2000 ms.
    EXPECT_EQ(http->maximum(), 38'254);
    EXPECT_EQ(sql->maximum(), 2000);
    Form->TimerShowingTimer();
    EXPECT_EQ(http->value(), 0) << "no name list configured";
    // Each redraw adds 750 ms to a bar whose job is configured.
    EXPECT_EQ(sql->value(), 750);
    Form->TimerShowingTimer();
    // 750 + 750 + 750 = 2250 would pass the maximum of 2000; the bar stops there.
    Form->TimerShowingTimer();
    EXPECT_EQ(sql->value(), 2000) << "a full bar stays full";
    // Setting a URL configures the name job, so the next redraw moves its bar.
    Daten.HttpUrl = "http://intern/macs.txt";
    Form->TimerShowingTimer();
    EXPECT_EQ(http->value(), 750);
    // An export run starts its bar again from 0.
    Form->Collector().TimerMySQLExportTimer();
    EXPECT_EQ(sql->value(), 0);
}

TEST_F(MainFormTest, DiagnosticGridCountsTheLists)
{
    Create();
    Show();
    // One router and one user are added straight to the shared data, without datagrams.
    Daten.AddRouter("10.0.0.1", 1, Now);
    Daten.RouterUpload.Set(0, "777");
    Daten.AddUser("10.0.0.2", "m", "eth0", Now);
    Form->TimerShowingTimer();
    auto cell = [&](int row, int column) { return Form->DiagGrid().index(row, column).data().toString(); };
    // Column 0 names the lists and column 1 their values; row 33 shows the 777 set above, and row
    // 40 lies past the listed rows.
    EXPECT_EQ(cell(7, 0), "UserCDL");
    EXPECT_EQ(cell(16, 0), "UserUL");
    EXPECT_EQ(cell(11, 1), "1");
    EXPECT_EQ(cell(18, 0), "RouterDownload");
    EXPECT_EQ(cell(25, 0), "RouterRefresh");
    EXPECT_EQ(cell(25, 1), "0");
    EXPECT_EQ(cell(27, 0), "RouterUpload");
    EXPECT_EQ(cell(33, 0), "RouterUpload");
    EXPECT_EQ(cell(33, 1), "777");
    EXPECT_EQ(cell(40, 0), "");
}

TEST_F(MainFormTest, UnexpectedErrorsShareOneReport)
{
    Create();
    // Three reports before the window is even shown share one message box, showing the text of the
    // last.
    Form->ErrorReport().Report(QStringLiteral("erster Fehler"));
    Form->ErrorReport().Report(QStringLiteral("zweiter Fehler"));
    Form->ErrorReport().Report(QStringLiteral("dritter Fehler"));
    EXPECT_TRUE(Form->ErrorReport().Showing());
    EXPECT_EQ(Form->findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(Form->ErrorReport().Text(), "dritter Fehler");
}

// A port taken by another program (even one that allows address reuse) is never
// shared: the listener stays unbound and the status line names the port, also after
// the 10 s clearing of the status line.
TEST_F(MainFormTest, PortTakenByAnotherProgramIsNamedInTheStatusLine)
{
    QUdpSocket other;
    // Port 0 lets the system choose a free port; the sharing flags would let a second socket that
    // also asks for sharing bind it too.
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    const quint16 taken = other.localPort();

    // The taken port becomes the flow port, while the MAC port stays 0 and binds normally.
    Create(taken);
    Show();
    EXPECT_FALSE(Form->Collector().Ingest().FlowListener().Bound())
        << "the port must not be shared with another socket";
    EXPECT_TRUE(Form->Collector().Ingest().MacListener().Bound());
    const QString expected = QStringLiteral("UDP-Port %1 ist belegt: Flows kommen nicht an.").arg(taken);
    EXPECT_EQ(LabelText("Label2"), expected);
    // The clearing tick keeps the port message, unlike ordinary faults.
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), expected);
}
