// A write of the local history never spans the start of an hour: what was counted
// before it, by the table or by a row that departed, is stamped in the hour that ended.
#include "HistorySnapshot.h"
#include "SqliteQuery.h"
#include "TDaten.h"
#include "THistoryStore.h"
#include "TLocalHistory.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {
TLocalTime Plus(TLocalTime time, std::int64_t ms)
{
    const std::int64_t all = time.MsOfDay + ms;
    const std::int64_t days =
        all >= 0 ? all / TLocalTime::MsPerDay : -((-all + TLocalTime::MsPerDay - 1) / TLocalTime::MsPerDay);
    time.Day += days;
    time.MsOfDay = static_cast<std::int32_t>(all - days * TLocalTime::MsPerDay);
    return time;
}

std::string Row(const TLocalTime& at, const std::string& ip, std::int64_t dl)
{
    return (HistoryDateText(at.Day) + QLatin1Char(' ') + HistoryTimeText(at)).toStdString() + " " + ip + " "
           + std::to_string(dl);
}
}

// Two devices count just before the boundary; one of them departs (a reset) just after
// it, before the table that closes the hour is taken, and again in the new hour. The
// table recorded once the hour has ended closes it: its rows, and the departure before
// it, are stamped with the hour's last second; what follows is the new hour's.
TEST(HourBoundary, TrafficIsWrittenInTheHourItWasCountedIn)
{
    const struct {
        const char* What;
        TLocalTime Before;    // two minutes before the boundary
        TLocalTime Boundary;  // the first instant of the new hour, as the clock shows it
        const char* LastSecond;
    } cases[] = {
        {"an hour", TLocalTime::FromCivil(2026, 12, 31, 14, 58, 0), TLocalTime::FromCivil(2026, 12, 31, 15, 0, 0),
         "2026-12-31 14:59:59"},
        {"midnight", TLocalTime::FromCivil(2026, 12, 14, 23, 58, 0), TLocalTime::FromCivil(2026, 12, 15, 0, 0, 0),
         "2026-12-14 23:59:59"},
        {"the turn of the year", TLocalTime::FromCivil(2026, 12, 31, 23, 58, 0),
         TLocalTime::FromCivil(2027, 1, 1, 0, 0, 0), "2026-12-31 23:59:59"},
        // The clock goes from 01:59:59 to 03:00:00: there is no 02 o'clock to stamp in.
        {"the clock going forward", TLocalTime::FromCivil(2026, 3, 29, 1, 58, 0),
         TLocalTime::FromCivil(2026, 3, 29, 3, 0, 0), "2026-03-29 01:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const std::string path = dir.File("vexal-history.sqlite");
        const TLocalTime before = c.Before;
        const TLocalTime closing = Plus(c.Boundary, 400), later = Plus(c.Boundary, 5 * 60'000);
        TDaten daten;
        daten.LocalSubnets = {"10.0.0"};
        ASSERT_TRUE(daten.AddUser("10.0.0.1", "02:00:00:00:00:01", "eth0", before));
        ASSERT_TRUE(daten.AddUser("10.0.0.2", "02:00:00:00:00:02", "eth0", before));
        std::vector<std::string> rows;
        {
            TLocalHistory history(QString::fromStdString(path));
            history.Record(BuildHistorySnapshot(daten, Plus(before, -3 * 60'000)));  // begins
            daten.UserDL.Add(0, 1000);
            daten.UserDL.Add(1, 300);
            history.Record(BuildHistorySnapshot(daten, before));  // the periodic write
            history.WaitForWrites();
            daten.UserDL.Add(0, 20);
            daten.UserDL.Add(1, 30);
            EXPECT_FALSE(history.HourEnded(Plus(before, 119'999)));  // the last moment before the boundary
            // A departure after the boundary, before the table that closes the hour.
            history.Depart({"10.0.0.2", "02:00:00:00:00:02", "eth0", 0, daten.UserDL.Value(1)}, Plus(c.Boundary, 200));
            daten.UserDL.SetValue(1, 0);
            ASSERT_TRUE(history.HourEnded(closing));
            history.Record(BuildHistorySnapshot(daten, closing));
            EXPECT_FALSE(history.HourEnded(Plus(closing, 1000)));
            // The new hour's: a departure while the closing write may still wait, and
            // the periodic write.
            daten.UserDL.Add(1, 5);
            history.Depart({"10.0.0.2", "02:00:00:00:00:02", "eth0", 0, daten.UserDL.Value(1)}, Plus(closing, 100));
            daten.UserDL.SetValue(1, 0);
            daten.UserDL.Add(0, 40);
            daten.UserDL.Add(1, 7);
            history.Record(BuildHistorySnapshot(daten, later));
            history.WaitForWrites();
        }
        rows = SqliteColumn(path, QStringLiteral("select datum || ' ' || zeit || ' ' || ip || ' ' || dloktets"
                                                 " from traffic"));
        std::sort(rows.begin(), rows.end());
        const std::string last = c.LastSecond;
        std::vector<std::string> expected = {
            Row(before, "10.0.0.1", 1000), Row(before, "10.0.0.2", 300),  // the periodic write
            last + " 10.0.0.1 20",         last + " 10.0.0.2 30",         // the hour that ended
        };
        std::sort(expected.begin(), expected.end());
        // The new hour's rows: whether the departure in it found the closing write still
        // waiting (one row with the periodic write) or already written (a row of its own)
        // depends on the writer's thread; either way it is the new hour's, and the sums hold.
        const std::string boundary = Row(c.Boundary, "", 0).substr(0, 19);
        std::vector<std::string> ended;
        std::map<std::string, std::int64_t> newHour;
        for (const std::string& row : rows) {
            if (row.substr(0, 19) < boundary) {
                ended.push_back(row);
                continue;
            }
            EXPECT_LE(row.substr(0, 19), Row(later, "", 0).substr(0, 19)) << row;
            const auto space = row.rfind(' ');
            const auto ipStart = row.rfind(' ', space - 1) + 1;
            newHour[row.substr(ipStart, space - ipStart)] += std::stoll(row.substr(space + 1));
        }
        EXPECT_EQ(ended, expected);
        EXPECT_EQ(newHour, (std::map<std::string, std::int64_t>{{"10.0.0.1", 40}, {"10.0.0.2", 12}}));
    }
}
