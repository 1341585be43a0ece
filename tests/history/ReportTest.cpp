// The report of the devices' traffic per day (--report) and the CSV writer it shares
// with the history window, on history files the store wrote.
#include "CsvText.h"
#include "HistoryReportText.h"
#include "HistorySnapshot.h"
#include "SqliteQuery.h"
#include "TDaten.h"
#include "THistoryPeriodReader.h"
#include "THistoryReport.h"
#include "THistoryStore.h"
#include "TReportNames.h"
#include "TStateFile.h"
#include "TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {
std::set<std::string> FilesIn(const TTempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Lines(const std::vector<THistoryReportRow>& rows)
{
    std::string text;
    for (const THistoryReportRow& row : rows)
        text += (row.From + QLatin1Char(' ') + row.To + QLatin1Char(' ') + row.IP + QLatin1Char(' ') + row.MAC
                 + QStringLiteral(" %1 %2\n").arg(row.UL).arg(row.DL))
                    .toStdString();
    return text;
}

// Two devices over four days, one of them more than a year back and so rolled up to
// a daily row, one 100 days back rolled up to hours. The file is closed afterwards.
void WriteSite(const std::string& path)
{
    THistoryStore store(QString::fromStdString(path), QStringLiteral("report-site"));
    ASSERT_TRUE(store.Open().Ok);
    THistorySnapshot snapshot;
    snapshot.Devices = {{"192.168.1.7", "02:00:00:00:00:07", "eth0", 0, 0},
                        {"192.168.1.10", "02:00:00:00:00:0a", "eth0", 0, 0}};
    auto write = [&](TLocalTime at, std::int64_t ul7, std::int64_t dl7, std::int64_t ul10, std::int64_t dl10) {
        snapshot.At = at;
        snapshot.Devices[0].UL += ul7;
        snapshot.Devices[0].DL += dl7;
        snapshot.Devices[1].UL += ul10;
        snapshot.Devices[1].DL += dl10;
        ASSERT_TRUE(store.Write(snapshot).Ok);
    };
    write(TLocalTime::FromCivil(2025, 1, 1, 0, 0, 0), 0, 0, 0, 0);  // begins
    write(TLocalTime::FromCivil(2025, 1, 10, 8, 0, 0), 1, 2, 0, 0);
    write(TLocalTime::FromCivil(2025, 11, 20, 9, 5, 0), 10, 20, 30, 40);
    write(TLocalTime::FromCivil(2026, 3, 1, 10, 0, 0), 100, 200, 0, 0);
    write(TLocalTime::FromCivil(2026, 3, 1, 23, 55, 0), 1000, 2000, 3000, 4000);
    write(TLocalTime::FromCivil(2026, 3, 2, 0, 5, 0), 5'000'000'000'000, 6, 7, 8);
    ASSERT_TRUE(store.RollUp(TLocalTime::FromCivil(2026, 3, 2, 12, 0, 0), 90, 365).Ok);
}

// A history file whose devices' days sum beyond what 64 bits hold, or up to exactly
// that, or hold a value that is no whole number (rows a hand or another program put
// there: the collector itself never writes them).
void WriteExtremeSite(const std::string& path)
{
    {
        THistoryStore store(QString::fromStdString(path), QStringLiteral("report-extreme"));
        ASSERT_TRUE(store.Open().Ok);
    }
    const auto insert = [&](const char* table, const char* day, int device, const char* ul, const char* dl) {
        SqliteColumn(path,
                     QStringLiteral("INSERT INTO %1 (zeit, datum, device, uloktets, dloktets, porttraffic, mac, ip)"
                                    " VALUES ('12:00:00', '%2', 'eth0', %3, %4, '', '02:00:00:00:00:%5',"
                                    " '192.168.1.%6')")
                         .arg(QString::fromLatin1(table), QString::fromLatin1(day), QString::fromLatin1(ul),
                              QString::fromLatin1(dl))
                         .arg(device, 2, 10, QLatin1Char('0'))
                         .arg(device));
    };
    // Thirty devices with a day of sane traffic, so an error comes after rows were read.
    for (int device = 10; device < 40; ++device)
        insert("traffic", "2026-03-01", device, "1000", "2000");
    // 2 x 5*10^18 on one day, in two tables; 2^62 - 1 + 2^62 on another is 2^63 - 1.
    insert("traffic", "2026-03-02", 20, "5000000000000000000", "1");
    insert("traffic_hourly", "2026-03-02", 20, "5000000000000000000", "1");
    insert("traffic", "2026-03-03", 30, "4611686018427387903", "0");
    insert("traffic_daily", "2026-03-03", 30, "4611686018427387904", "0");
    insert("traffic", "2026-03-04", 11, "5", "1.5");
}
}

// Every sum is exact up to what 64 bits hold; a sum beyond that, or a value that is no
// whole number, ends the report with the reason and no rows at all, per day or summed,
// wherever in the rows it comes.
TEST(Report, SumsAreExactOrTheReportFails)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-history.sqlite");
    WriteExtremeSite(path);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* From;
        const char* To;
        bool Summed;
        std::size_t Rows;
        const char* Device;   // a device and its upload in the rows; null: none checked
        std::int64_t Upload;
        const char* Says;     // null: no error
    } cases[] = {
        {"2026-03-01", "2026-03-01", false, 30, "192.168.1.20", 1000, nullptr},
        {"2026-03-01", "2026-03-01", true, 30, "192.168.1.39", 1000, nullptr},
        {"2026-03-02", "2026-03-02", false, 0, nullptr, 0, "Überlauf"},
        {"2026-03-01", "2026-03-02", false, 0, nullptr, 0, "Überlauf"},
        {"2026-03-01", "2026-03-02", true, 0, nullptr, 0, "Überlauf"},
        {"2026-03-02", "2026-03-02", true, 0, nullptr, 0, "Überlauf"},
        {"2026-03-03", "2026-03-03", false, 1, "192.168.1.30", INT64_MAX, nullptr},
        {"2026-03-03", "2026-03-03", true, 1, "192.168.1.30", INT64_MAX, nullptr},
        {"2026-03-01", "2026-03-03", true, 0, nullptr, 0, "Überlauf"},
        {"2026-03-04", "2026-03-04", false, 0, nullptr, 0, "keine ganze Zahl"},
        {"2026-03-03", "2026-03-04", true, 0, nullptr, 0, "keine ganze Zahl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " " + c.To + (c.Summed ? " summed" : ""));
        THistoryReport report(QString::fromStdString(path));
        const QString from = QString::fromLatin1(c.From), to = QString::fromLatin1(c.To);
        const std::vector<THistoryReportRow> rows = c.Summed ? report.Summed(from, to) : report.Days(from, to);
        EXPECT_EQ(rows.size(), c.Rows);
        if (c.Says)
            EXPECT_NE(report.Error().toStdString().find(c.Says), std::string::npos) << report.Error().toStdString();
        else
            EXPECT_EQ(report.Error().toStdString(), "");
        if (c.Device) {
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const THistoryReportRow& r) { return r.IP == QLatin1String(c.Device); });
            ASSERT_NE(row, rows.end());
            EXPECT_EQ(row->UL, c.Upload);
        }
    }
}

// The volume limits read the same sums: exact up to 64 bits, else the read fails with
// a reason instead of a wrong use (bookings and the totals a mark holds alike).
TEST(Report, PeriodUseIsExactOrFails)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-history.sqlite");
    WriteExtremeSite(path);
    ASSERT_FALSE(HasFatalFailure());
    SqliteColumn(path, QStringLiteral("INSERT INTO history_marks (ip, mac, uloktets, dloktets) VALUES"
                                      " (CAST('192.168.1.13' AS BLOB), CAST('02:00:00:00:00:13' AS BLOB),"
                                      " 5000000000000000000, 5000000000000000000)"));
    const auto day = [](int d) { return TLocalTime::FromCivil(2026, 3, d, 12, 0, 0).Day; };
    const struct {
        const char* Mac;
        int First, Last;
        bool Ok;
        std::int64_t Booked;
    } cases[] = {
        {"02:00:00:00:00:12", 1, 1, true, 3000},
        {"02:00:00:00:00:30", 3, 3, true, INT64_MAX},
        {"02:00:00:00:00:20", 2, 2, false, 0},
        {"02:00:00:00:00:30", 1, 3, false, 0},
        {"02:00:00:00:00:11", 4, 4, false, 0},
        {"02:00:00:00:00:13", 1, 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Mac) + " " + std::to_string(c.First) + "-" + std::to_string(c.Last));
        THistoryPeriodReader reader(QString::fromStdString(path));
        std::map<std::string, THistoryPeriodUse> use;
        EXPECT_EQ(reader.PeriodUse({c.Mac}, day(c.First), day(c.Last), use), c.Ok) << reader.Error().toStdString();
        if (c.Ok) {
            EXPECT_EQ(use[c.Mac].Booked, c.Booked);
        } else {
            EXPECT_NE(reader.Error().toStdString(), "");
            EXPECT_TRUE(use.empty()) << "nothing half read";
        }
    }
}

// Fields with the separator, quotes or line breaks are quoted, a field a spreadsheet
// would run as a formula is kept as text; everything else stands as it is.
TEST(Csv, QuotesOnlyWhatNeedsIt)
{
    const struct {
        const char* Field;
        const char* Written;
    } cases[] = {
        {"192.168.1.7", "192.168.1.7"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"Gerät 1,5", "Gerät 1,5"},
        {"::1", "::1"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        EXPECT_EQ(CsvText({{QString::fromUtf8(c.Field), QStringLiteral("x")}}).toStdString(),
                  std::string(c.Written) + ";x\n");
    }
    EXPECT_EQ(CsvText({{"a", "b"}, {"1", "2"}}).toStdString(), "a;b\n1;2\n");
}

// Each device per day, or summed, between two dates with both ends included; the
// rolled-up rows count like the others.
TEST(Report, DaysAndSumsBetweenTheDates)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-history.sqlite");
    WriteSite(path);
    ASSERT_FALSE(HasFatalFailure());
    THistoryReport report(QString::fromStdString(path));
    ASSERT_EQ(report.Error().toStdString(), "");
    EXPECT_EQ(report.FirstDay().toStdString(), "2025-01-10");
    const struct {
        const char* From;
        const char* To;
        bool Summed;
        const char* Expected;
    } cases[] = {
        {"2025-01-10", "2026-03-02", false,
         "2025-01-10 2025-01-10 192.168.1.7 02:00:00:00:00:07 1 2\n"
         "2025-11-20 2025-11-20 192.168.1.10 02:00:00:00:00:0a 30 40\n"
         "2025-11-20 2025-11-20 192.168.1.7 02:00:00:00:00:07 10 20\n"
         "2026-03-01 2026-03-01 192.168.1.10 02:00:00:00:00:0a 3000 4000\n"
         "2026-03-01 2026-03-01 192.168.1.7 02:00:00:00:00:07 1100 2200\n"
         "2026-03-02 2026-03-02 192.168.1.10 02:00:00:00:00:0a 7 8\n"
         "2026-03-02 2026-03-02 192.168.1.7 02:00:00:00:00:07 5000000000000 6\n"},
        {"2026-03-01", "2026-03-01", false,
         "2026-03-01 2026-03-01 192.168.1.10 02:00:00:00:00:0a 3000 4000\n"
         "2026-03-01 2026-03-01 192.168.1.7 02:00:00:00:00:07 1100 2200\n"},
        {"2025-01-11", "2025-11-19", false, ""},
        {"2025-01-10", "2025-01-10", false, "2025-01-10 2025-01-10 192.168.1.7 02:00:00:00:00:07 1 2\n"},
        {"2025-01-01", "2026-12-31", true,
         "2025-01-01 2026-12-31 192.168.1.10 02:00:00:00:00:0a 3037 4048\n"
         "2025-01-01 2026-12-31 192.168.1.7 02:00:00:00:00:07 5000000001111 2228\n"},
        {"2025-11-20", "2026-03-01", true,
         "2025-11-20 2026-03-01 192.168.1.10 02:00:00:00:00:0a 3030 4040\n"
         "2025-11-20 2026-03-01 192.168.1.7 02:00:00:00:00:07 1110 2220\n"},
        {"2027-01-01", "2027-01-31", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " " + c.To + (c.Summed ? " summed" : ""));
        const QString from = QString::fromLatin1(c.From), to = QString::fromLatin1(c.To);
        EXPECT_EQ(Lines(c.Summed ? report.Summed(from, to) : report.Days(from, to)), c.Expected);
        EXPECT_EQ(report.Error().toStdString(), "");
    }
}

// The texts: CSV with a header row, the devices' names last and a row of totals, JSON
// an array of objects with the names; octets whole in both (also beyond what a double
// holds exactly).
TEST(Report, CsvAndJsonText)
{
    const std::vector<THistoryReportRow> days = {
        {"2026-03-01", "2026-03-01", "192.168.1.7", "02:00:00:00:00:07", 9'007'199'254'740'993, 2, "Küche"},
        {"2026-03-02", "2026-03-02", "fe80::1", "a\"b", 3, 4, "=1+1"},
    };
    EXPECT_EQ(HistoryReportText(days, false, TReportFormat::Csv).toStdString(),
              "Datum;IP;MAC;Upload (Oktette);Download (Oktette);Name\n"
              "2026-03-01;192.168.1.7;02:00:00:00:00:07;9007199254740993;2;Küche\n"
              "2026-03-02;fe80::1;\"a\"\"b\";3;4;'=1+1\n"
              "Summe;;;9007199254740996;6;\n");
    EXPECT_EQ(
        HistoryReportText(days, false, TReportFormat::Json).toStdString(),
        "[\n"
        "  {\"date\": \"2026-03-01\", \"ip\": \"192.168.1.7\", \"mac\": \"02:00:00:00:00:07\", \"name\": \"Küche\", \"upload\": 9007199254740993, \"download\": 2},\n"
        "  {\"date\": \"2026-03-02\", \"ip\": \"fe80::1\", \"mac\": \"a\\\"b\", \"name\": \"=1+1\", \"upload\": 3, \"download\": 4}\n"
        "]\n");
    const std::vector<THistoryReportRow> summed = {{"2026-03-01", "2026-03-31", "10.0.0.1", "m\n", 5, 6}};
    EXPECT_EQ(HistoryReportText(summed, true, TReportFormat::Csv).toStdString(),
              "Von;Bis;IP;MAC;Upload (Oktette);Download (Oktette);Name\n"
              "2026-03-01;2026-03-31;10.0.0.1;\"m\n\";5;6;\n"
              "Summe;;;;5;6;\n");
    EXPECT_EQ(
        HistoryReportText(summed, true, TReportFormat::Json).toStdString(),
        "[\n  {\"from\": \"2026-03-01\", \"to\": \"2026-03-31\", \"ip\": \"10.0.0.1\", \"mac\": \"m\\u000a\", \"name\": \"\", \"upload\": 5, \"download\": 6}\n]\n");
    EXPECT_EQ(HistoryReportText({}, false, TReportFormat::Json).toStdString(), "[]\n");
    EXPECT_EQ(HistoryReportText({}, true, TReportFormat::Csv).toStdString(),
              "Von;Bis;IP;MAC;Upload (Oktette);Download (Oktette);Name\nSumme;;;;0;0;\n");
    // JSON is for programs: octets whatever unit a CSV would take.
    EXPECT_EQ(HistoryReportText(summed, true, TReportFormat::Json, TReportUnit::Gigabytes),
              HistoryReportText(summed, true, TReportFormat::Json));
}

// Megabytes and gigabytes: three decimals after a decimal comma, rounded half up from the
// exact octets (no double in between), whole octets unchanged.
TEST(Report, AmountsInEachUnit)
{
    constexpr std::int64_t MB = 1 << 20, GB = 1 << 30;
    const struct {
        std::int64_t Octets;
        TReportUnit Unit;
        const char* Text;
    } cases[] = {
        {0, TReportUnit::Octets, "0"},
        {9'007'199'254'740'993, TReportUnit::Octets, "9007199254740993"},
        {0, TReportUnit::Megabytes, "0,000"},
        {MB, TReportUnit::Megabytes, "1,000"},
        {MB + MB / 2, TReportUnit::Megabytes, "1,500"},
        {524, TReportUnit::Megabytes, "0,000"},  // 0.0004997 MB
        {525, TReportUnit::Megabytes, "0,001"},  // 0.0005007 MB
        {MB - 1, TReportUnit::Megabytes, "1,000"},  // rounds up into the next whole
        {223'000'000, TReportUnit::Megabytes, "212,669"},  // 212.6693725...
        {INT64_MAX, TReportUnit::Megabytes, "8796093022208,000"},
        {GB, TReportUnit::Gigabytes, "1,000"},
        {5 * GB + GB / 2, TReportUnit::Gigabytes, "5,500"},
        {MB, TReportUnit::Gigabytes, "0,001"},
        {MB / 2, TReportUnit::Gigabytes, "0,000"},
        {-MB, TReportUnit::Megabytes, "-1,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Octets);
        EXPECT_EQ(ReportAmount(c.Octets, c.Unit).toStdString(), c.Text);
    }
}

// A report in MB or GB: the unit in the header, the decimal comma inside its column
// (the separator is ';'), the total from the exact octets, not from rounded rows.
TEST(Report, CsvInMegabytesAndGigabytes)
{
    constexpr std::int64_t MB = 1 << 20;
    const std::vector<THistoryReportRow> rows = {
        {"2026-03-01", "2026-03-31", "192.168.1.7", "02:00:00:00:00:07", 600, 3 * MB / 2, "Laptop; Büro"},
        {"2026-03-01", "2026-03-31", "192.168.1.8", "02:00:00:00:00:08", 600, 2 * MB, ""},
    };
    const struct {
        TReportUnit Unit;
        const char* Expected;
    } cases[] = {
        {TReportUnit::Megabytes, "Von;Bis;IP;MAC;Upload (MB);Download (MB);Name\n"
                                 "2026-03-01;2026-03-31;192.168.1.7;02:00:00:00:00:07;0,001;1,500;\"Laptop; Büro\"\n"
                                 "2026-03-01;2026-03-31;192.168.1.8;02:00:00:00:00:08;0,001;2,000;\n"
                                 "Summe;;;;0,001;3,500;\n"},
        {TReportUnit::Gigabytes, "Von;Bis;IP;MAC;Upload (GB);Download (GB);Name\n"
                                 "2026-03-01;2026-03-31;192.168.1.7;02:00:00:00:00:07;0,000;0,001;\"Laptop; Büro\"\n"
                                 "2026-03-01;2026-03-31;192.168.1.8;02:00:00:00:00:08;0,000;0,002;\n"
                                 "Summe;;;;0,000;0,003;\n"},
        {TReportUnit::Octets, "Von;Bis;IP;MAC;Upload (Oktette);Download (Oktette);Name\n"
                              "2026-03-01;2026-03-31;192.168.1.7;02:00:00:00:00:07;600;1572864;\"Laptop; Büro\"\n"
                              "2026-03-01;2026-03-31;192.168.1.8;02:00:00:00:00:08;600;2097152;\n"
                              "Summe;;;;1200;3670016;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Unit));
        EXPECT_EQ(HistoryReportText(rows, true, TReportFormat::Csv, c.Unit).toStdString(), c.Expected);
    }
    // A total beyond 64 bits is said, never wrapped around.
    const std::vector<THistoryReportRow> huge = {{"d", "d", "a", "m", INT64_MAX, 1}, {"d", "d", "b", "m", 1, 1}};
    EXPECT_EQ(HistoryReportTable(huge, false).back().join(QLatin1Char('|')).toStdString(),
              "Summe|||Überlauf|Überlauf|");
}

// Names come from the user table: the row with the device's address and MAC, else one
// with its MAC; an address alone, an empty MAC or a row still called "-" name nothing.
TEST(Report, DevicesAreNamedByTheUserTable)
{
    TDaten daten;
    const struct {
        const char* IP;
        const char* MAC;
        const char* Name;
    } users[] = {
        {"192.168.1.7", "02:00:00:00:00:07", "Laptop"},    {"192.168.1.8", "02:00:00:00:00:08", "Drucker"},
        {"192.168.1.9", "02:00:00:00:00:09", "-"},         {"192.168.1.20", "02:00:00:00:00:08", "Drucker neu"},
        {"192.168.1.30", "02:00:00:00:00:30", "G\xe4ste"},  // Latin-1 from an old name list
    };
    for (const auto& u : users) {
        TDaten::TUserRow row;
        row.IP = u.IP;
        row.MAC = u.MAC;
        row.Name = u.Name;
        daten.AppendUser(row);
    }
    const TReportNames names(daten);
    const struct {
        const char* IP;
        const char* MAC;
        const char* Name;
    } cases[] = {
        {"192.168.1.7", "02:00:00:00:00:07", "Laptop"},
        {"192.168.1.99", "02:00:00:00:00:07", "Laptop"},  // moved to another address
        {"192.168.1.20", "02:00:00:00:00:08", "Drucker neu"},  // its own row first
        {"192.168.1.21", "02:00:00:00:00:08", "Drucker"},  // by MAC: the first row
        {"192.168.1.7", "02:00:00:00:00:77", ""},  // the address alone
        {"192.168.1.9", "02:00:00:00:00:09", ""},  // "-"
        {"192.168.1.7", "", ""},
        {"192.168.1.30", "02:00:00:00:00:30", "Gäste"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.IP) + " " + c.MAC);
        EXPECT_EQ(names.Of(QString::fromLatin1(c.IP), QString::fromLatin1(c.MAC)).toStdString(), c.Name);
    }

    // From the state file, which is only read; none at all names nothing.
    TTempDir dir;
    const std::string ini = dir.File("vexal.ini");
    ASSERT_TRUE(TStateFile::Save(daten, ini));
    const std::string bytes = ReadWholeFile(ini);
    EXPECT_EQ(TReportNames::FromStateFile(ini)
                  .Of(QStringLiteral("192.168.1.99"), QStringLiteral("02:00:00:00:00:07"))
                  .toStdString(),
              "Laptop");
    EXPECT_TRUE(ReadWholeFile(ini) == bytes);
    EXPECT_EQ(TReportNames::FromStateFile(dir.File("none.ini"))
                  .Of(QStringLiteral("192.168.1.7"), QStringLiteral("02:00:00:00:00:07"))
                  .toStdString(),
              "");
}

// The history keeps the addresses and MACs the LAN sent, whatever they hold: the JSON
// text stays valid, and a parser reads every text back as it was.
TEST(Report, JsonReadsBackEveryTextAsItWas)
{
    const char* const texts[] = {
        "02:00:00:00:00:07", "a\\b", "\\", "ends in \\", "\\\"", "\\u0041", "\\n", "\"quoted\"",
        "tab\there", "line\nbreak", "nul\x01", "Gerät", "{\"ip\": 1}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QString value = QString::fromUtf8(text);
        for (const bool summed : {false, true}) {
            const std::vector<THistoryReportRow> rows = {{value, value, value, value, 9'007'199'254'740'993, 2}};
            const QByteArray json = HistoryReportText(rows, summed, TReportFormat::Json).toUtf8();
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(json, &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json.toStdString();
            ASSERT_TRUE(document.isArray());
            ASSERT_EQ(document.array().size(), 1);
            const QJsonObject row = document.array().at(0).toObject();
            for (const char* key : summed ? std::vector<const char*>{"from", "to", "ip", "mac"}
                                          : std::vector<const char*>{"date", "ip", "mac"})
                EXPECT_EQ(row.value(QLatin1String(key)).toString().toStdString(), value.toStdString()) << key;
        }
    }
}

// Reading changes nothing: the file keeps its bytes and time, no journal is left
// beside it; a missing file is said and not created, a file that is no history too.
TEST(Report, ReadsWithoutChangingOrCreating)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-history.sqlite");
    WriteSite(path);
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> before = FilesIn(dir);
    const std::string bytes = ReadWholeFile(path);
    struct stat old { };
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    {
        THistoryReport report(QString::fromStdString(path));
        EXPECT_EQ(report.Days(QStringLiteral("2025-01-01"), QStringLiteral("2026-12-31")).size(), 7u);
        EXPECT_EQ(report.Error().toStdString(), "");
    }
    EXPECT_EQ(FilesIn(dir), before);
    EXPECT_TRUE(ReadWholeFile(path) == bytes) << "the file is read, never written";
    struct stat now { };
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);

    // A collector that has the file open: what it wrote is read, from its log too.
    {
        THistoryStore store(QString::fromStdString(path), QStringLiteral("report-open"));
        ASSERT_TRUE(store.Open().Ok);
        THistorySnapshot snapshot;
        snapshot.Devices = {{"192.168.1.7", "02:00:00:00:00:07", "eth0", 5'000'000'001'111 + 9, 2'228}};
        snapshot.At = TLocalTime::FromCivil(2026, 3, 3, 1, 0, 0);
        ASSERT_TRUE(store.Write(snapshot).Ok);
        ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
        THistoryReport report(QString::fromStdString(path));
        EXPECT_EQ(Lines(report.Days(QStringLiteral("2026-03-03"), QStringLiteral("2026-03-03"))),
                  "2026-03-03 2026-03-03 192.168.1.7 02:00:00:00:00:07 9 0\n");
        EXPECT_EQ(report.Error().toStdString(), "");
    }

    const struct {
        const char* Name;
        const char* Content;  // null: no file
        const char* Says;
    } broken[] = {
        {"missing.sqlite", nullptr, "nicht gefunden"},
        {"text.sqlite", "no database, just text that is long enough to be no header of one at all", "Verlauf"},
        {"empty-db.sqlite", "", "traffic"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.Name);
        const std::string file = dir.File(b.Name);
        if (b.Content)
            WriteWholeFile(file, b.Content);
        THistoryReport report(QString::fromStdString(file));
        EXPECT_TRUE(report.Days(QStringLiteral("2025-01-01"), QStringLiteral("2026-12-31")).empty());
        EXPECT_NE(report.Error().toStdString().find(b.Says), std::string::npos) << report.Error().toStdString();
        EXPECT_EQ(std::filesystem::exists(file), b.Content != nullptr);
    }
    // Where it was looked for, in full: the folder is the usual mistake.
    EXPECT_EQ(THistoryReport(QString::fromStdString(dir.File("missing.sqlite"))).Error().toStdString(),
              "Verlauf-Datei missing.sqlite nicht gefunden im Ordner " + dir.Path.string());
}
