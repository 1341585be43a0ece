// --report on a history file the running program wrote, and the history window's CSV
// button: both print through the same CSV writer.
#include "CsvFileName.h"
#include "FlowDatagramBuilder.h"
#include "HistorySnapshot.h"
#include "LoopbackDatagram.h"
#include "MainFormFixture.h"
#include "NetworkNamespace.h"
#include "SqliteQuery.h"
#include "TDaten.h"
#include "TFormBericht.h"
#include "TFormVerlauf.h"
#include "THeadlessProgram.h"
#include "THistoryStore.h"
#include "TReportNames.h"
#include "TStateFile.h"
#include "TempDir.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {
// Result of one run of the program. Code stays -1 when the run timed out or did not end normally,
// so a test can tell a crash or hang from a chosen exit code.
struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// Runs the program to its end in the folder, without any display.
TRun RunProgram(const TTempDir& dir, const QStringList& arguments)
{
    QProcess program;
    // Started headless, the run needs no display. Arguments go straight to the program's command
    // line.
    StartHeadless(program, dir, arguments);
    TRun run;
    // A run that has not ended after 15 s is killed and reported as "still running" with Code -1.
    // Its partial output is dropped, so a hang shows up as a failure and never as a wrong exit
    // code.
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished();
        run.Err = "still running";
        return run;
    }
    // A crash counts as -1 even when the process left an exit code. This keeps an abnormal end
    // from ever matching an expected code such as 0 or 1.
    run.Code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Out = program.readAllStandardOutput().toStdString();
    run.Err = program.readAllStandardError().toStdString();
    return run;
}
}

// Flows of two devices go through the running service into its history; --report
// prints each device's octets as they were sent, per day and summed, as CSV and JSON,
// also while a collector has the file open, and only the days asked for.
TEST(Report, PrintsTheOctetsTheProgramCounted)
{
    // The test binds the fixed flow and announcement ports, so it needs a network namespace of its
    // own to avoid clashing with other runs.
    ASSERT_TRUE(EnterOwnNetworkNamespace());
    TTempDir dir;
    TDaten site;
    site.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(TStateFile::Save(site, dir.File("vexal.ini")));
    {
        // The first collector lives only in this block. Its history file is complete only after
        // Stop has returned, and the block ends before the file is read.
        THeadlessProgram collector(dir);
        ASSERT_TRUE(collector.Running());
        Announce("f0 192.168.1.7 f2 f3 02:00:00:00:00:07 f5 eth0");
        Announce("f0 192.168.1.10 f2 f3 02:00:00:00:00:0a f5 eth0");
        QTest::qWait(300);
        SendTo(2055, TFlowDatagramBuilder(100)
                         .Add(Ip(8, 8, 8, 8), 443, Ip(192, 168, 1, 7), 50000, 223'000'000)
                         .Add(Ip(192, 168, 1, 7), 50000, Ip(8, 8, 8, 8), 443, 1'000)
                         .Add(Ip(9, 9, 9, 9), 53, Ip(192, 168, 1, 10), 40000, 5'555)
                         .Add(Ip(192, 168, 1, 10), 40000, Ip(9, 9, 9, 9), 53, 777)
                         .Bytes());
        // Leaves the collector time to count the flows and write them into its history before it
        // is stopped.
        QTest::qWait(1500);
        ASSERT_TRUE(collector.Stop());
    }
    // All the flows fall on one day, the test's own date. Every other date in the cases is derived
    // from it, so the test does not depend on when it runs.
    const std::vector<std::string> days =
        SqliteColumn(dir.File("vexal-history.sqlite"), QStringLiteral("select distinct datum from traffic"));
    ASSERT_EQ(days.size(), 1u) << "the flows' day";
    const std::string day = days[0];
    const QDate date = QDate::fromString(QString::fromStdString(day), Qt::ISODate);
    // The days on either side of the flows' day. Reports over them must show only the header and a
    // zero total.
    const std::string before = date.addDays(-1).toString(Qt::ISODate).toStdString();
    const std::string after = date.addDays(1).toString(Qt::ISODate).toStdString();
    // The per-day layout. A --sum report replaces Datum with Von;Bis, which is why its total line
    // has one more empty field (Summe;;;;…).
    const std::string header = "Datum;IP;MAC;Upload (Oktette);Download (Oktette);Name\n";
    // The announced devices are not in the name list: no names, and the totals of all.
    const std::string total = "Summe;;;1777;223005555;\n", none = "Summe;;;0;0;\n";

    // Read while a collector runs in the folder and holds the file.
    THeadlessProgram again(dir);
    // A second collector holds the history open while the reports run. This shows that a report
    // can read the file beside a running service.
    ASSERT_TRUE(again.Running());
    const struct {
        QStringList Arguments;
        std::string Expected;
    } cases[] = {
        {{"--report"},
         header + day + ";192.168.1.10;02:00:00:00:00:0a;777;5555;\n" + day
             + ";192.168.1.7;02:00:00:00:00:07;1000;223000000;\n" + total},
        {{"--report", "--sum", "--to", QString::fromStdString(day)},
         "Von;Bis;IP;MAC;Upload (Oktette);Download (Oktette);Name\n" + day + ";" + day
             + ";192.168.1.10;02:00:00:00:00:0a;777;5555;\n" + day + ";" + day
             + ";192.168.1.7;02:00:00:00:00:07;1000;223000000;\nSumme;;;;1777;223005555;\n"},
        {{"--report", "--from", QString::fromStdString(day), "--to", QString::fromStdString(day)},
         header + day + ";192.168.1.10;02:00:00:00:00:0a;777;5555;\n" + day
             + ";192.168.1.7;02:00:00:00:00:07;1000;223000000;\n" + total},
        {{"--report", "--from", QString::fromStdString(after), "--to", QString::fromStdString(after)}, header + none},
        {{"--report", "--to", QString::fromStdString(before)}, header + none},
        {{"--report", "--from", "2000-01-01", "--to", QString::fromStdString(before)}, header + none},
    };
    // Each report must end with code 0, print exactly the expected bytes and write nothing to
    // stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(dir, c.Arguments);
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Expected);
        EXPECT_EQ(run.Err, "");
    }

    // --folder names the same folder the run starts in. The JSON must hold the same rows as the
    // CSV, without the total line.
    const TRun json =
        RunProgram(dir, {"--report", "--format", "json", "--folder", QString::fromStdString(dir.Path.string())});
    ASSERT_EQ(json.Code, 0) << json.Err;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out;
    const QJsonArray rows = document.array();
    // The JSON has one object per device and no total object.
    ASSERT_EQ(rows.size(), 2);
    const struct {
        const char* IP;
        const char* MAC;
        qint64 UL, DL;
    } sent[] = {{"192.168.1.10", "02:00:00:00:00:0a", 777, 5'555},
                {"192.168.1.7", "02:00:00:00:00:07", 1'000, 223'000'000}};
    // sent[] follows the order of the JSON rows: .10 first, then .7.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(sent[i].IP);
        const QJsonObject row = rows[i].toObject();
        EXPECT_EQ(row.value("date").toString().toStdString(), day);
        EXPECT_EQ(row.value("ip").toString().toStdString(), sent[i].IP);
        EXPECT_EQ(row.value("mac").toString().toStdString(), sent[i].MAC);
        EXPECT_EQ(row.value("upload").toInteger(), sent[i].UL);
        EXPECT_EQ(row.value("download").toInteger(), sent[i].DL);
    }
    // Both reads ran while the collector kept running, so neither read stopped it.
    EXPECT_EQ(again.Program.state(), QProcess::Running) << "the collector runs on beside the reports";
    ASSERT_TRUE(again.Stop());
}

// Wrong use and a missing file: one line on stderr (a wrong option with the hint to
// --help, a missing file with the folder it was looked for in), nothing on stdout, an
// exit code other than 0, and no file or folder made.
TEST(Report, WrongUseIsSaidAndCreatesNothing)
{
    // The folder starts empty and must stay so. It has no history file, which is why a bare
    // --report fails.
    TTempDir dir;
    const QString nowhere = QString::fromStdString(dir.File("nowhere"));
    // The missing-file message ends with the folder searched: the working folder by default, or
    // the one given with --folder.
    const std::string notFound = "Bericht: Verlauf-Datei vexal-history.sqlite nicht gefunden im Ordner ";
    const struct {
        QStringList Arguments;
        std::string Says;  // the whole line, without its line break
    } cases[] = {
        {{"--report"}, notFound + dir.Path.string()},
        {{"--report", "--folder", nowhere}, notFound + nowhere.toStdString()},
        {{"--report", "--from", "2026-02-30"},
         "Die Option --from braucht ein Datum JJJJ-MM-TT, nicht \"2026-02-30\". Siehe --help."},
        {{"--report", "--to", "yesterday"},
         "Die Option --to braucht ein Datum JJJJ-MM-TT, nicht \"yesterday\". Siehe --help."},
        {{"--report", "--from", "2026-03-02", "--to", "2026-03-01"},
         "--from 2026-03-02 liegt nach --to 2026-03-01. Siehe --help."},
        {{"--report", "--format", "xml"}, "Die Option --format kennt csv und json, nicht \"xml\". Siehe --help."},
        {{"--sum"}, "Die Option --sum gehört zu --report. Siehe --help."},
        {{"--report", "--daily"}, "Unbekannte Option: --daily. Siehe --help."},
        {{"--report", "--unit", "kb"}, "Die Option --unit kennt mb und gb, nicht \"kb\". Siehe --help."},
        {{"--report", "--unit", "mb", "--format", "json"},
         "Die Option --unit gilt nur für CSV, nicht für --format json. Siehe --help."},
        {{"--headless", "--bogus"}, "Unbekannte Option: --bogus. Siehe --help."},
        {{"--flow-port", "0"}, "Die Option --flow-port braucht einen UDP-Port von 1 bis 65535. Siehe --help."},
    };
    // Each case must fail by itself and not by timeout or crash. It writes exactly one line to
    // stderr and nothing to stdout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(dir, c.Arguments);
        EXPECT_NE(run.Code, 0);
        EXPECT_NE(run.Code, -1) << "ended by itself";
        EXPECT_EQ(run.Err, c.Says + "\n");
        EXPECT_EQ(run.Out, "");
        // This is checked after every case, so an option that creates a folder or file is caught
        // at the case that did it.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path)) << "nothing created";
    }
}

// A sum beyond 64 bits in the middle of the devices: every form of the report that
// reaches it ends with the reason on stderr, nothing on stdout and exit code 1; those
// that do not reach it print every row.
TEST(Report, AnOverflowEndsTheReportWithAMessage)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-history.sqlite");
    {
        // Opening the store creates the history file with its tables. The block ends so the store
        // lets go of the file before raw rows are inserted.
        THistoryStore store(QString::fromStdString(path), QStringLiteral("report-overflow"));
        ASSERT_TRUE(store.Open().Ok);
    }
    // The first .arg fills %1–%3. The next two .arg calls fill the lowest placeholders left, %4
    // then %5. Device 28 thus gets MAC 02:00:00:00:00:28 (decimal, padded to two digits) and IP
    // 192.168.1.28.
    const auto insert = [&](const char* table, const char* day, int device, const char* ul) {
        SqliteColumn(path,
                     QStringLiteral("INSERT INTO %1 (zeit, datum, device, uloktets, dloktets, porttraffic, mac, ip)"
                                    " VALUES ('12:00:00', '%2', 'eth0', %3, 7, '', '02:00:00:00:00:%4',"
                                    " '192.168.1.%5')")
                         .arg(QString::fromLatin1(table), QString::fromLatin1(day), QString::fromLatin1(ul))
                         .arg(device, 2, 10, QLatin1Char('0'))
                         .arg(device));
    };
    // 58 devices (10 to 67), each with 1000 octets upload and 7 download on 2026-03-01.
    for (int device = 10; device < 68; ++device)
        insert("traffic", "2026-03-01", device, "1000");
    // Device 28 gets 5000000000000000000 upload on the second day, in both the daily and the
    // hourly table. Every report whose period includes 2026-03-02 is expected to end with the
    // overflow message.
    insert("traffic", "2026-03-02", 28, "5000000000000000000");
    insert("traffic_hourly", "2026-03-02", 28, "5000000000000000000");
    // Lines counts stdout lines: header, one row per device and the total, so 1 + 58 + 1 when only
    // the first day is asked for.
    const struct {
        QStringList Arguments;
        int Code;
        std::size_t Lines;  // on stdout, the header and the total included
    } cases[] = {
        {{"--report", "--from", "2026-03-01", "--to", "2026-03-01"}, 0, 1 + 58 + 1},
        {{"--report", "--sum", "--from", "2026-03-01", "--to", "2026-03-01"}, 0, 1 + 58 + 1},
        {{"--report", "--sum", "--from", "2026-03-01", "--to", "2026-03-02"}, 1, 0},
        {{"--report", "--sum", "--format", "json", "--from", "2026-03-01", "--to", "2026-03-02"}, 1, 0},
        {{"--report", "--from", "2026-03-01", "--to", "2026-03-02"}, 1, 0},
        {{"--report", "--from", "2026-03-02", "--to", "2026-03-02"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(dir, c.Arguments);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        // A failing report must print no partial rows, so stdout holds no line at all.
        EXPECT_EQ(static_cast<std::size_t>(std::count(run.Out.begin(), run.Out.end(), '\n')), c.Lines);
        if (c.Code == 0) {
            EXPECT_EQ(run.Err, "");
        } else {
            // The error names both the history file and the overflow as the reason.
            EXPECT_NE(run.Err.find("Bericht: Verlauf-Datei"), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find("Summe der Oktette übersteigt 64 Bit (Überlauf)"), std::string::npos) << run.Err;
        }
    }
}

// --help names the report and its options.
TEST(Report, HelpNamesIt)
{
    TTempDir dir;
    // --help needs no history file and ends with code 0.
    const TRun run = RunProgram(dir, {"--help"});
    EXPECT_EQ(run.Code, 0);
    // Checked as substrings, so each option may appear anywhere in the help text.
    for (const char* option : {"--report", "--from DATUM", "--to DATUM", "--format", "--sum"})
        EXPECT_NE(run.Out.find(option), std::string::npos) << option;
}

// The history window's button saves the table of the tab shown, row for row, with the
// octets whole; cancelling the question saves nothing.
TEST(Report, HistoryWindowSavesTheShownTableAsCsv)
{
    TTempDir dir;
    const QString path = QString::fromStdString(dir.File("history.sqlite"));
    const std::string ip = "192.168.1.5", mac = "02:00:00:00:01:05";
    const TLocalTime now = TLocalTime::FromCivil(2026, 12, 10, 12, 30, 0);
    {
        THistoryStore store(path, QStringLiteral("csv-button"));
        ASSERT_TRUE(store.Open().Ok);
        THistorySnapshot snapshot;
        snapshot.Devices.push_back({ip, mac, "eth0", 0, 0});
        snapshot.At = TLocalTime::FromCivil(2026, 12, 1, 0, 0, 0);
        // The counters in a snapshot are running totals. The first write only sets the starting
        // point and adds no traffic to any day.
        ASSERT_TRUE(store.Write(snapshot).Ok);  // begins
        // 1234567 upload and 89 download since the start, all counted on 9 December.
        snapshot.Devices[0] = {ip, mac, "eth0", 1'234'567, 89};
        snapshot.At = TLocalTime::FromCivil(2026, 12, 9, 8, 0, 0);
        ASSERT_TRUE(store.Write(snapshot).Ok);
        // The counters grow by 10 and 20, so 10 December gets 10;20. The total is 1234567 + 10 =
        // 1234577 and 89 + 20 = 109.
        snapshot.Devices[0] = {ip, mac, "eth0", 1'234'567 + 10, 89 + 20};
        snapshot.At = TLocalTime::FromCivil(2026, 12, 10, 11, 0, 0);
        ASSERT_TRUE(store.Write(snapshot).Ok);
    }
    TFormVerlauf verlauf;
    // The name is shown in the caption and used in the suggested file name. The call further down
    // without it shows what the address alone gives.
    verlauf.ShowDevice(path, ip, mac, now, 1, "Küche/Laptop 1");
    EXPECT_EQ(verlauf.Caption(), "Verlauf von Küche/Laptop 1: 192.168.1.5 (02:00:00:00:01:05)");
    auto* tabs = verlauf.findChild<QTabWidget*>();
    auto* button = verlauf.findChild<QPushButton*>(QStringLiteral("SaveCsv"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Als CSV speichern…");

    const QString csv = QString::fromStdString(dir.File("tage.csv"));
    int asked = 0;
    // Stands in for the file dialog. The counter shows that one click asks exactly once.
    verlauf.AskCsvPath = [&] {
        ++asked;
        return csv;
    };
    tabs->setCurrentIndex(TFormVerlauf::Days);
    // The device and the days shown, in characters every file system takes.
    EXPECT_EQ(verlauf.SuggestedCsvName(), "verlauf-Kueche_Laptop_1-2026-10-12-2026-12-10.csv");
    // Saves the table of the tab shown, here the daily one.
    button->click();
    EXPECT_EQ(asked, 1);
    const QTableWidget& table = verlauf.Table(TFormVerlauf::Days);
    // Every row says whose it is, as --report's rows do.
    std::string expected = "Zeitraum;IP;MAC;Upload (Oktette);Download (Oktette);Name\n";
    // Builds the expected file from the table itself. Every day without traffic must carry 0;0,
    // and every row repeats the address and the name.
    for (int row = 0; row < table.rowCount(); ++row) {
        const std::string label = table.item(row, 0)->text().toStdString();
        const std::string octets = label == "10.12.2026"   ? "10;20"
                                   : label == "09.12.2026" ? "1234567;89"
                                   : label == "Summe"      ? "1234577;109"
                                                           : "0;0";
        expected += label + ";192.168.1.5;02:00:00:00:01:05;" + octets + ";Küche/Laptop 1\n";
    }
    EXPECT_EQ(ReadWholeFile(csv.toStdString()), expected);
    // From 12 October to 10 December are 20 + 30 + 10 = 60 days, plus the Summe row.
    EXPECT_EQ(table.rowCount(), 61);

    tabs->setCurrentIndex(TFormVerlauf::Hours);
    // The hour tab covers 8 to 10 December, so the suggested name carries that period and not the
    // days tab's.
    EXPECT_EQ(verlauf.SuggestedCsvName(), "verlauf-Kueche_Laptop_1-2026-12-08-2026-12-10.csv");
    const QString hours = QString::fromStdString(dir.File("stunden.csv"));
    verlauf.AskCsvPath = [&] { return hours; };
    button->click();
    const std::string hourText = ReadWholeFile(hours.toStdString());
    // Header, 48 hourly rows and the total line.
    EXPECT_EQ(std::count(hourText.begin(), hourText.end(), '\n'), 1 + 48 + 1);
    EXPECT_NE(hourText.find("\n10.12. 11 Uhr;192.168.1.5;02:00:00:00:01:05;10;20;Küche/Laptop 1\n"), std::string::npos)
        << hourText;
    // Without a name, the address names the file.
    verlauf.ShowDevice(path, ip, mac, now);
    // Without a name, the address is used in the file name unchanged, dots included.
    EXPECT_EQ(verlauf.SuggestedCsvName(), "verlauf-192.168.1.5-2026-12-08-2026-12-10.csv");

    // Counts the entries in the folder, so a cancelled save that still creates a file shows up.
    const auto files = [&] { return std::distance(std::filesystem::directory_iterator(dir.Path), {}); };
    const auto filesBefore = files();
    verlauf.AskCsvPath = [] { return QString(); };
    button->click();
    // The empty path stands for a cancelled dialog, and nothing may be written.
    EXPECT_EQ(files(), filesBefore) << "cancelled: no file";
}

// Across the autumn switch in Europe/Berlin the hour table names the hour the clock
// showed twice once, with both hours' octets, and says so; the spring day's skipped
// hour has no row.
TEST(Report, HistoryWindowNamesTheDoubledHour)
{
    // TZ is saved because tzset makes every later local-time conversion in this process follow it.
    const char* old = std::getenv("TZ");
    const std::string oldZone = old ? old : "";
    // The test needs a zone with a known autumn switch. Both snapshot times below must read as 02
    // o'clock local time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    TTempDir dir;
    const QString path = QString::fromStdString(dir.File("history.sqlite"));
    const std::string ip = "192.168.1.5", mac = "02:00:00:00:01:05";
    {
        THistoryStore store(path, QStringLiteral("dst-window"));
        ASSERT_TRUE(store.Open().Ok);
        THistorySnapshot snapshot;
        snapshot.Devices.push_back({ip, mac, "eth0", 0, 0});
        snapshot.At = TLocalTime::FromCivil(2026, 10, 24, 12, 0, 0);
        ASSERT_TRUE(store.Write(snapshot).Ok);  // begins
        // 02:30 CEST and 02:30 CET, an hour apart.
        for (const std::int64_t utcMs : {1'792'888'200'000LL, 1'792'891'800'000LL}) {
            snapshot.Devices[0].DL += 1'000;
            snapshot.At = TLocalTime::FromUnixMs(utcMs);
            // Each instant must be 02:xx on the clock. Otherwise the zone did not take effect and
            // the doubled hour would not arise.
            ASSERT_EQ(snapshot.At.MsOfDay / 3'600'000, 2);
            ASSERT_TRUE(store.Write(snapshot).Ok);
        }
    }
    TFormVerlauf verlauf;
    verlauf.ShowDevice(path, ip, mac, TLocalTime::FromCivil(2026, 10, 25, 12, 0, 0));
    const QTableWidget& hours = verlauf.Table(TFormVerlauf::Hours);
    std::vector<std::string> labels;
    for (int row = 0; row < hours.rowCount(); ++row)
        labels.push_back(hours.item(row, 0)->text().toStdString());
    // The old zone comes back before the checks below, so a failing ASSERT there cannot leave TZ
    // changed for later tests.
    if (old)
        setenv("TZ", oldZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // The two real hours that read 02 on the clock share one row, giving 47 hour rows plus one
    // more row.
    ASSERT_EQ(labels.size(), 47u + 1) << "48 hours of real time, one of them shown twice by the clock";
    const auto doubled = std::find(labels.begin(), labels.end(), "25.10. 02 Uhr (zweimal)");
    ASSERT_NE(doubled, labels.end());
    const int row = static_cast<int>(doubled - labels.begin());
    // Column 2 keeps the whole octet count in UserRole: both writes of 1000 download land in the
    // one row.
    EXPECT_EQ(hours.item(row, 2)->data(Qt::UserRole).toLongLong(), 2'000);
    // The rows run newest first, so 03 Uhr comes before the doubled row and 01 Uhr after it.
    EXPECT_EQ(labels[static_cast<std::size_t>(row) - 1], "25.10. 03 Uhr");
    EXPECT_EQ(labels[static_cast<std::size_t>(row) + 1], "25.10. 01 Uhr");
}

namespace {
// MB = 1048576 and GB = 1073741824 octets. The --unit cases divide by these.
constexpr std::int64_t MB = 1 << 20;
constexpr std::int64_t GB = 1 << 30;

// A folder as a collector leaves it: vexal.ini names two of three devices (one name
// holds the CSV's separator), the history has their traffic on two days.
void WriteNamedSite(const TTempDir& dir)
{
    // Only vexal.ini names devices for the report. The history holds addresses and octets.
    TDaten site;
    const struct {
        const char* IP;
        const char* MAC;
        const char* Name;
    } users[] = {
        {"192.168.1.7", "02:00:00:00:00:07", "Laptop"},
        {"192.168.1.8", "02:00:00:00:00:08", "Drucker; Büro"},
        {"192.168.1.9", "02:00:00:00:00:09", "-"},
    };
    // .9's name is "-". The reports below show an empty name for it, in CSV and in JSON alike.
    for (const auto& u : users) {
        TDaten::TUserRow row;
        row.IP = u.IP;
        row.MAC = u.MAC;
        row.Name = u.Name;
        site.AppendUser(row);
    }
    // ASSERTs in this void helper only return from it. Callers check HasFatalFailure right after.
    ASSERT_TRUE(TStateFile::Save(site, dir.File("vexal.ini")));
    THistoryStore store(QString::fromStdString(dir.File("vexal-history.sqlite")), QStringLiteral("named-site"));
    ASSERT_TRUE(store.Open().Ok);
    THistorySnapshot snapshot;
    for (const auto& u : users)
        snapshot.Devices.push_back({u.IP, u.MAC, "eth0", 0, 0});
    snapshot.At = TLocalTime::FromCivil(2026, 3, 1, 0, 0, 0);
    // The starting point with all counters at zero.
    ASSERT_TRUE(store.Write(snapshot).Ok);  // begins
    // Counted on 1 March: .7 gets 1 MB upload and 1.5 MB download, .8 gets 600/2048, .9 gets 1 GB
    // upload.
    snapshot.Devices[0].UL = MB;
    snapshot.Devices[0].DL = 3 * MB / 2;
    snapshot.Devices[1].UL = 600;
    snapshot.Devices[1].DL = 2048;
    snapshot.Devices[2].UL = GB;
    snapshot.At = TLocalTime::FromCivil(2026, 3, 1, 10, 0, 0);
    ASSERT_TRUE(store.Write(snapshot).Ok);
    // Only .7's upload grows on 2 March, by half a MB. Its total becomes 1572864, which is 1,500
    // MB.
    snapshot.Devices[0].UL += MB / 2;
    snapshot.At = TLocalTime::FromCivil(2026, 3, 2, 10, 0, 0);
    ASSERT_TRUE(store.Write(snapshot).Ok);
}
}

// --report names each device from vexal.ini and ends with the totals; --unit gives MB
// or GB with a decimal comma, which stays inside its column (the separator is ';').
TEST(Report, NamesTotalsAndUnits)
{
    TTempDir dir;
    WriteNamedSite(dir);
    // Stops here if WriteNamedSite hit a fatal failure.
    ASSERT_FALSE(HasFatalFailure());
    // The raw bytes of vexal.ini are kept to prove at the end that no report rewrote it.
    const std::string bytes = ReadWholeFile(dir.File("vexal.ini"));
    const QStringList period = {"--from", "2026-03-01", "--to", "2026-03-02"};
    const std::string von = "2026-03-01;2026-03-02;";
    // Totals: upload 1572864 + 600 + 1073741824 = 1075315288, download 1572864 + 2048 = 1574912.
    // In MB, 600 octets round to 0,001 and 2048 to 0,002 with three decimals. The name holding ';'
    // is quoted so it stays one field.
    const struct {
        QStringList Arguments;
        std::string Expected;
    } cases[] = {
        {QStringList{"--report", "--sum"} + period, "Von;Bis;IP;MAC;Upload (Oktette);Download (Oktette);Name\n" + von
                                                        + "192.168.1.7;02:00:00:00:00:07;1572864;1572864;Laptop\n" + von
                                                        + "192.168.1.8;02:00:00:00:00:08;600;2048;\"Drucker; Büro\"\n"
                                                        + von
                                                        + "192.168.1.9;02:00:00:00:00:09;1073741824;0;\n"
                                                          "Summe;;;;1075315288;1574912;\n"},
        {QStringList{"--report", "--sum", "--unit", "mb"} + period,
         "Von;Bis;IP;MAC;Upload (MB);Download (MB);Name\n" + von + "192.168.1.7;02:00:00:00:00:07;1,500;1,500;Laptop\n"
             + von + "192.168.1.8;02:00:00:00:00:08;0,001;0,002;\"Drucker; Büro\"\n" + von
             + "192.168.1.9;02:00:00:00:00:09;1024,000;0,000;\n"
               "Summe;;;;1025,501;1,502;\n"},
        {QStringList{"--report", "--sum", "--unit=gb"} + period,
         "Von;Bis;IP;MAC;Upload (GB);Download (GB);Name\n" + von + "192.168.1.7;02:00:00:00:00:07;0,001;0,001;Laptop\n"
             + von + "192.168.1.8;02:00:00:00:00:08;0,000;0,000;\"Drucker; Büro\"\n" + von
             + "192.168.1.9;02:00:00:00:00:09;1,000;0,000;\n"
               "Summe;;;;1,001;0,001;\n"},
        {QStringList{"--report", "--unit", "mb"} + period,
         "Datum;IP;MAC;Upload (MB);Download (MB);Name\n"
         "2026-03-01;192.168.1.7;02:00:00:00:00:07;1,000;1,500;Laptop\n"
         "2026-03-01;192.168.1.8;02:00:00:00:00:08;0,001;0,002;\"Drucker; Büro\"\n"
         "2026-03-01;192.168.1.9;02:00:00:00:00:09;1024,000;0,000;\n"
         "2026-03-02;192.168.1.7;02:00:00:00:00:07;0,500;0,000;Laptop\n"
         "Summe;;;1025,501;1,502;\n"},
    };
    // Every unit form must succeed with the exact bytes, "--unit=gb" included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(dir, c.Arguments);
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Expected);
        EXPECT_EQ(run.Err, "");
    }

    // JSON: the names beside the octets, which stay whole numbers.
    const TRun json = RunProgram(dir, QStringList{"--report", "--sum", "--format", "json"} + period);
    // With --sum, the JSON has one object per device and no total.
    ASSERT_EQ(json.Code, 0) << json.Err;
    const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).array();
    ASSERT_EQ(rows.size(), 3);
    // The name with ';' stays unquoted in JSON, and .9's "-" becomes an empty name as in the CSV.
    const char* const names[] = {"Laptop", "Drucker; Büro", ""};
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].toObject().value("name").toString().toStdString(), names[i]);
    // A JSON number is a double. The check still expects exactly GB, so the octets are written as
    // whole numbers.
    EXPECT_TRUE(rows[2].toObject().value("upload").isDouble());
    EXPECT_EQ(rows[2].toObject().value("upload").toInteger(), GB);
    EXPECT_TRUE(ReadWholeFile(dir.File("vexal.ini")) == bytes) << "vexal.ini is only read";
}

// The names suggested for a saved file: safe characters only, whatever the device is called.
TEST(Report, FileNamesAreSafe)
{
    // The dates show in the name as ISO dates after the device part.
    const QDate from(2026, 3, 1), to(2026, 3, 31);
    const struct {
        const char* Device;
        const char* Expected;
    } cases[] = {
        {"192.168.1.5", "verlauf-192.168.1.5-2026-03-01-2026-03-31.csv"},
        {"Küche/Laptop 1", "verlauf-Kueche_Laptop_1-2026-03-01-2026-03-31.csv"},
        {"fe80::1", "verlauf-fe80_1-2026-03-01-2026-03-31.csv"},
        {"../../etc/passwd", "verlauf-etc_passwd-2026-03-01-2026-03-31.csv"},
        {"..", "verlauf-2026-03-01-2026-03-31.csv"},
        {"", "verlauf-2026-03-01-2026-03-31.csv"},
        {"Straße \"Gäste\" <WLAN>*?|:", "verlauf-Strasse_Gaeste_WLAN-2026-03-01-2026-03-31.csv"},
        {"家", "verlauf-2026-03-01-2026-03-31.csv"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "verlauf-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-2026-03-01-2026-03-31.csv"},
    };
    // Umlauts and ß are spelled out, separators and path characters become '_' or vanish, signs
    // outside ASCII are dropped, a long name is cut short, and a device part that comes out empty
    // is left out with its dash.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device);
        EXPECT_EQ(CsvFileName("verlauf", QString::fromUtf8(c.Device), from, to).toStdString(), c.Expected);
    }
}

namespace {
// The report window's table as CSV lines (cells joined by ';'), for a comparison with
// what --report prints, whose fields hold no ';' or '"' here but the one quoted name.
std::vector<QStringList> ShownRows(const TFormBericht& bericht)
{
    // The first list is the header. Each later one is a table row in column order.
    std::vector<QStringList> rows;
    const QTableWidget& table = bericht.Table();
    QStringList header;
    for (int column = 0; column < table.columnCount(); ++column)
        header << table.horizontalHeaderItem(column)->text();
    rows.push_back(header);
    // Every cell is expected to exist. A missing item would be a null pointer here.
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < table.columnCount(); ++column)
            line << table.item(row, column)->text();
        rows.push_back(line);
    }
    return rows;
}
}

// The report window reads the period on a thread of its own and shows --report --sum's
// rows, in each unit; "Speichern…" writes what --report --sum prints, byte for byte,
// under a name with the period.
TEST(Report, ReportWindowShowsAndSavesTheRowsOfReportSum)
{
    TTempDir dir;
    WriteNamedSite(dir);
    ASSERT_FALSE(HasFatalFailure());
    TFormBericht bericht;
    int loaded = 0;
    // Counts the Loaded signals, since the period is read on a thread of the window's own and the
    // table fills later.
    QObject::connect(&bericht, &TFormBericht::Loaded, [&] { ++loaded; });
    bericht.ShowPeriod(QString::fromStdString(dir.File("vexal-history.sqlite")),
                       TReportNames::FromStateFile(dir.File("vexal.ini")), QDate(2026, 3, 1), QDate(2026, 3, 2));
    // Waits up to 10 s for exactly one load before the table is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 10000));
    EXPECT_FALSE(bericht.Loading());
    EXPECT_EQ(bericht.Status(), "3 Geräte");
    // With a period, the suggested name holds both dates and no device.
    EXPECT_EQ(bericht.SuggestedCsvName(), "bericht-2026-03-01-2026-03-02.csv");
    auto* save = bericht.findChild<QPushButton*>(QStringLiteral("SaveCsv"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Speichern…");

    const QStringList period = {"--from", "2026-03-01", "--to", "2026-03-02"};
    const struct {
        int Unit;  // the window's choice
        QStringList Arguments;
    } cases[] = {
        {0, QStringList{"--report", "--sum"} + period},
        {1, QStringList{"--report", "--sum", "--unit", "mb"} + period},
        {2, QStringList{"--report", "--sum", "--unit", "gb"} + period},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        // Unit index 0, 1 and 2 stands for octets, MB and GB, matching the --unit cases.
        bericht.Unit().setCurrentIndex(c.Unit);
        const TRun run = RunProgram(dir, c.Arguments);
        ASSERT_EQ(run.Code, 0) << run.Err;
        // One printed line per table row, the header included.
        QStringList printed = QString::fromStdString(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const std::vector<QStringList> shown = ShownRows(bericht);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(printed.size()));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            QString line = printed[static_cast<qsizetype>(i)];
            // The table holds the name with ';' raw. Joining its cells on ';' would split it, so
            // both sides swap it for a comma version before they are compared.
            line.replace(QStringLiteral("\"Drucker; Büro\""), QStringLiteral("Drucker, Büro"));
            QStringList cells = shown[i];
            cells.replaceInStrings(QStringLiteral("Drucker; Büro"), QStringLiteral("Drucker, Büro"));
            EXPECT_EQ(cells.join(QLatin1Char(';')), line);
        }
        // The same file is overwritten in each case, and its bytes must equal --report --sum's
        // output for that unit.
        const QString csv = QString::fromStdString(dir.File("bericht.csv"));
        bericht.AskCsvPath = [&] { return csv; };
        save->click();
        EXPECT_EQ(ReadWholeFile(csv.toStdString()), run.Out);
    }

    // A period that begins after it ends is said, and nothing is read or saved.
    bericht.From().setDate(QDate(2026, 3, 3));
    // "Show" checks the period before any read.
    bericht.findChild<QPushButton*>(QStringLiteral("Show"))->click();
    EXPECT_EQ(bericht.Status(), "Bericht: Der Anfang liegt nach dem Ende.");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(bericht.Table().rowCount(), 0);
}

namespace {
// Reuses the main-window fixture, which supplies Dir, Now, Form and ShowWithoutTicks.
class ReportMenuTest : public MainFormTest { };
}

// "Bericht…" of the main window opens the report of the current billing period
// (vexal-extra.ini's billing day), the devices named as the store names them.
TEST_F(ReportMenuTest, BerichtOpensTheCurrentBillingPeriod)
{
    // The named site is written into the fixture's folder before the window is shown, so the
    // window finds it there.
    WriteNamedSite(Dir);
    ASSERT_FALSE(HasFatalFailure());
    // 2 March lies in the billing period from 1 to 31 March expected below.
    Now = TLocalTime::FromCivil(2026, 3, 2, 12, 0, 0);
    ShowWithoutTicks();
    ASSERT_FALSE(HasFatalFailure());
    // The entry is searched in the popup menu by its text.
    auto* menu = Form->findChild<QMenu*>(QStringLiteral("PopupMenu2"));
    ASSERT_NE(menu, nullptr);
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Bericht…")
            entry = action;
    ASSERT_NE(entry, nullptr);
    TFormBericht& bericht = Form->FormBericht();
    int loaded = 0;
    QObject::connect(&bericht, &TFormBericht::Loaded, [&] { ++loaded; });
    // Opens the window and starts a read. The window is visible at once, before the rows arrive.
    entry->trigger();
    EXPECT_TRUE(bericht.isVisible());
    // The period is set as soon as the window opens, before loading ends.
    EXPECT_EQ(bericht.From().date(), QDate(2026, 3, 1));
    EXPECT_EQ(bericht.To().date(), QDate(2026, 3, 31));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 10000));
    const std::vector<QStringList> shown = ShownRows(bericht);
    // Header, three devices and the total row. On failure, the status says why.
    ASSERT_EQ(shown.size(), 1u + 3u + 1u) << bericht.Status().toStdString();
    EXPECT_EQ(shown[1].join(QLatin1Char('|')).toStdString(),
              "2026-03-01|2026-03-31|192.168.1.7|02:00:00:00:00:07|1572864|1572864|Laptop");
    // The total row has empty Von, Bis, IP and MAC cells, and the sums are the same as --report
    // --sum gives.
    EXPECT_EQ(shown[4].join(QLatin1Char('|')).toStdString(), "Summe||||1075315288|1574912|");
    bericht.close();
}
