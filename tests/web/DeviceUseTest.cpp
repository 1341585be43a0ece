// The use of each device today and in the billing period, as the device list shows it:
// the history file's bookings (written by the real history) plus what each row counted
// beyond the history's marks; the period's bounds; the history read again only when it
// wrote, or the day or the period changed.
#include "DeviceList.h"
#include "DeviceUse.h"
#include "HistorySnapshot.h"
#include "TDaten.h"
#include "TLocalHistory.h"
#include "TempDir.h"
#include "WebRoutes.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The history's worker is a thread with an event loop of its own.
void NeedApplication()
{
    static int argc = 1;
    static char name[] = "test_web_api";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

TLocalTime At(int year, int month, int day, int hour = 12)
{
    return TLocalTime::FromCivil(year, month, day, hour, 0, 0);
}

QJsonObject Parsed(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

// A site whose history (billing day 15) holds: .7 booked 1000 octets before the period,
// 300 in it before today and 50 today, and counted 7 more since the last write; .8
// came after the last write with 5 octets. Today is 2026-12-20.
class TSiteWithHistory {
public:
    TSiteWithHistory()
    {
        NeedApplication();
        Path = QString::fromStdString(Dir.File("vexal-history.sqlite"));
        Daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", At(2026, 12, 1));
        TLocalHistory history(Path);
        history.Record(BuildHistorySnapshot(Daten, At(2026, 12, 1)));  // the first write marks, books nothing
        history.WaitForWrites();
        Book(history, At(2026, 12, 10), 1000);
        Book(history, At(2026, 12, 16), 300);
        Book(history, At(2026, 12, 20, 9), 50);
        history.WaitForWrites();
        Count(7);
        Daten.AddUser("192.168.1.8", "02:00:00:00:00:08", "eth0", At(2026, 12, 20));
        Daten.UserUL.SetValue(1, 5);
    }
    void Count(std::int64_t octets) { Daten.UserDL.SetValue(0, Daten.UserDL.Value(0) + octets); }
    // As the collector writes: a table at the start of the hour (closing the hour of the
    // table before), the traffic, and a table within the same hour that books it then.
    void Book(TLocalHistory& history, TLocalTime hour, std::int64_t octets)
    {
        history.Record(BuildHistorySnapshot(Daten, hour));
        Count(octets);
        hour.MsOfDay += 30 * 60'000;
        history.Record(BuildHistorySnapshot(Daten, hour));
        // Written before the next day's tables: waiting ones would be joined.
        history.WaitForWrites();
    }

    TTempDir Dir;
    QString Path;
    TDaten Daten;
    const TUseMoment Today{At(2026, 12, 20).Day, BillingPeriodOf(15, At(2026, 12, 20).Day), 4};
};
}

TEST(DeviceUse, TodayAndMonthAreTheBookingsPlusWhatTheRowCountedSinceTheLastWrite)
{
    TSiteWithHistory site;
    THistoryUse history(site.Path);
    const std::vector<TDeviceListRow> rows = TakeDeviceList(site.Daten);
    EXPECT_TRUE(history.Refresh(site.Today));
    const auto uses = history.UseOf(rows);
    ASSERT_TRUE(uses) << history.Error().toStdString();
    ASSERT_EQ(uses->size(), 2u);
    EXPECT_EQ((*uses)[0].Today, 57);
    EXPECT_EQ((*uses)[0].Month, 357);
    EXPECT_EQ((*uses)[1].Today, 5) << "no mark yet: all the row holds is new";
    EXPECT_EQ((*uses)[1].Month, 5);

    const QByteArray json = DeviceListJson(rows, {}, {&*uses, site.Today.Day, site.Today.Period});
    const QJsonObject answer = Parsed(json);
    EXPECT_EQ(answer[QStringLiteral("day")].toString(), QStringLiteral("2026-12-20"));
    EXPECT_EQ(answer[QStringLiteral("period")][QStringLiteral("from")].toString(), QStringLiteral("2026-12-15"));
    EXPECT_EQ(answer[QStringLiteral("period")][QStringLiteral("to")].toString(), QStringLiteral("2027-01-14"));
    const QJsonObject first = answer[QStringLiteral("devices")].toArray().first().toObject();
    EXPECT_EQ(first[QStringLiteral("today")].toInteger(), 57);
    EXPECT_EQ(first[QStringLiteral("month")].toInteger(), 357);
    EXPECT_EQ(first[QStringLiteral("key")].toString(), QStringLiteral("192.168.1.7"));
    EXPECT_TRUE(first[QStringLiteral("limit")].isNull());

    // Without a history nothing is known: null, not 0.
    THistoryUse off{QString()};
    EXPECT_FALSE(off.Refresh(site.Today));
    EXPECT_FALSE(off.UseOf(rows));
    const QJsonObject without = Parsed(DeviceListJson(rows, {}, {nullptr, site.Today.Day, site.Today.Period}));
    const QJsonObject row = without[QStringLiteral("devices")].toArray().first().toObject();
    EXPECT_TRUE(row.contains(QStringLiteral("today")) && row[QStringLiteral("today")].isNull());
    EXPECT_TRUE(row[QStringLiteral("month")].isNull());
}

// One grouped read serves every request until the history writes again, or the day or
// the billing period turns.
TEST(DeviceUse, TheHistoryIsReadAgainOnlyAfterAWriteOrWhenTheDayChanged)
{
    TSiteWithHistory site;
    THistoryUse history(site.Path);
    const std::vector<TDeviceListRow> rows = TakeDeviceList(site.Daten);
    TUseMoment at = site.Today;
    struct {
        const char* What;
        int Days;
        std::uint64_t Writes;
        std::uint64_t Reads;
    } const steps[] = {
        {"first request", 0, 4, 1}, {"same moment", 0, 4, 1},  {"a history write", 0, 5, 2},
        {"again", 0, 5, 2},         {"the next day", 1, 5, 3}, {"and again", 1, 5, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.What);
        at.Day = site.Today.Day + step.Days;
        at.HistoryWrites = step.Writes;
        history.Refresh(at);
        ASSERT_TRUE(history.UseOf(rows));
        EXPECT_EQ(history.Reads(), step.Reads);
    }
    // The next day, the 50 octets of the 20th count for the month, not for today.
    const auto next = history.UseOf(rows);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0].Today, 7);
    EXPECT_EQ((*next)[0].Month, 357);
}

// The answer's day and billing period: from the billing day to the day before it in the
// next month, across a month's and a year's turn; a billing day beyond 28 counts as 1.
TEST(DeviceUse, ThePeriodRunsFromTheBillingDayToTheDayBeforeItNextMonth)
{
    struct {
        int BillingDay;
        TLocalTime Now;
        const char *Day, *From, *To;
    } const cases[] = {
        {1, At(2026, 12, 31, 23), "2026-12-31", "2026-12-01", "2026-12-31"},
        {1, At(2027, 1, 1, 0), "2027-01-01", "2027-01-01", "2027-01-31"},
        {15, At(2026, 12, 14), "2026-12-14", "2026-11-15", "2026-12-14"},
        {15, At(2026, 12, 15), "2026-12-15", "2026-12-15", "2027-01-14"},
        {15, At(2027, 1, 10), "2027-01-10", "2026-12-15", "2027-01-14"},
        {28, At(2027, 3, 1), "2027-03-01", "2027-02-28", "2027-03-27"},
        {31, At(2027, 2, 3), "2027-02-03", "2027-02-01", "2027-02-28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("billing day ") + std::to_string(c.BillingDay) + ", " + c.Day);
        TWebSnapshot snapshot;
        snapshot.Now = c.Now;
        snapshot.BillingDay = c.BillingDay;
        const TUseMoment moment = snapshot.Moment();
        const QJsonObject answer = Parsed(DeviceListJson({}, {}, {nullptr, moment.Day, moment.Period}));
        EXPECT_EQ(answer[QStringLiteral("day")].toString().toStdString(), c.Day);
        EXPECT_EQ(answer[QStringLiteral("period")][QStringLiteral("from")].toString().toStdString(), c.From);
        EXPECT_EQ(answer[QStringLiteral("period")][QStringLiteral("to")].toString().toStdString(), c.To);
    }
}
