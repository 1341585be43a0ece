// The use of a billing period (what the history booked plus what was counted since its
// last write) and the marks told from it; new devices told once.
#include "BillingPeriod.h"
#include "HistorySnapshot.h"
#include "TDaten.h"
#include "TDeviceLimits.h"
#include "TLocalHistory.h"
#include "TNewDeviceAlert.h"
#include "TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr std::int64_t MB = 1'048'576;
const std::string Mac = "02:00:00:00:00:07";

struct TTold {
    std::vector<int> Marks;
    std::vector<std::int64_t> Uses;
};

void Listen(TDeviceLimits& limits, TTold& told)
{
    QObject::connect(&limits, &TDeviceLimits::Crossed, [&told](const TLimitEvent& event) {
        told.Marks.push_back(event.Mark);
        told.Uses.push_back(event.Use);
    });
}

std::int64_t UseOf(const TDeviceLimits& limits)
{
    const auto state = limits.StateOf(Mac);
    return state ? state->Use : -1;
}
}

TEST(DeviceLimits, UseIsWhatTheHistoryBookedPlusWhatWasCountedSince)
{
    TTempDir dir;
    const QString historyPath = QString::fromStdString(dir.File("vexal-history.sqlite"));
    const std::string limitPath = dir.File("vexal-limits.ini");
    TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    TDaten daten;
    daten.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", now));
    // Totals of before the history: never this period's use.
    daten.UserDL.SetValue(0, 50 * MB);
    auto history = std::make_unique<TLocalHistory>(historyPath);
    auto write = [&] {
        history->Record(BuildHistorySnapshot(daten, now));
        history->WaitForWrites();
    };
    write();

    TDeviceLimits limits(daten);
    limits.FilePath = limitPath;
    limits.HistoryPath = historyPath;
    TTold told;
    Listen(limits, told);
    limits.Load();
    ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
    EXPECT_EQ(UseOf(limits), 0);

    struct TStep {
        const char* What;
        std::int64_t Added;
        bool WriteHistory, Refresh;
        std::int64_t Use;
        std::vector<int> Told;
    };
    const TStep steps[] = {
        {"counted since the write", 3 * MB, false, false, 3 * MB, {}},
        {"written, marks read before the write", 0, true, false, 3 * MB, {}},
        {"written and read again", 0, false, true, 3 * MB, {}},
        {"to 80 %", 5 * MB, false, false, 8 * MB, {80}},
        {"written: not told again", 1 * MB, true, true, 9 * MB, {80}},
        {"to 100 %", 1 * MB, false, false, 10 * MB, {80, 100}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        daten.UserDL.Add(0, step.Added);
        if (step.WriteHistory)
            write();
        if (step.Refresh)
            limits.Refresh(now);
        limits.Check(now);
        EXPECT_EQ(UseOf(limits), step.Use);
        EXPECT_EQ(told.Marks, step.Told);
    }
    write();

    // A restart within the period: the same use, nothing told again.
    TDeviceLimits restarted(daten);
    restarted.FilePath = limitPath;
    restarted.HistoryPath = historyPath;
    TTold toldAfter;
    Listen(restarted, toldAfter);
    restarted.Load();
    restarted.Check(now);
    EXPECT_EQ(UseOf(restarted), 0) << "nothing checked before the history was read";
    restarted.Refresh(now);
    restarted.Check(now);
    EXPECT_EQ(UseOf(restarted), 10 * MB);
    EXPECT_TRUE(toldAfter.Marks.empty());

    // The next billing period begins with nothing used; its marks are told again.
    now = TLocalTime::FromCivil(2026, 4, 1, 0, 5, 0);
    restarted.Check(now);
    EXPECT_EQ(UseOf(restarted), 0);
    daten.UserDL.Add(0, 9 * MB);
    restarted.Check(now);
    EXPECT_EQ(UseOf(restarted), 9 * MB);
    EXPECT_EQ(toldAfter.Marks, std::vector<int>{80});
    EXPECT_EQ(toldAfter.Uses, std::vector<std::int64_t>{9 * MB});
}

// 10.5 MB counted at 23:58 on the last day of a billing period belong to it: at the
// turn of the period the history writes them, stamped in the old period, and the new
// period's use begins after them. Its limit says nothing until its own traffic passes a
// mark. The ticks run as the collector's limit timer runs them.
TEST(DeviceLimits, NewPeriodCountsOnlyItsOwnTraffic)
{
    TTempDir dir;
    const QString historyPath = QString::fromStdString(dir.File("vexal-history.sqlite"));
    TLocalTime now = TLocalTime::FromCivil(2026, 12, 31, 23, 55, 0);
    TDaten daten;
    daten.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", now));
    TLocalHistory history(historyPath);
    TDeviceLimits limits(daten);
    limits.FilePath = dir.File("vexal-limits.ini");
    limits.HistoryPath = historyPath;
    int writes = 0;
    QObject::connect(&history, &TLocalHistory::Written, [&](int, const TLocalTime& marksTaken) {
        ++writes;
        limits.Refresh(now, marksTaken);
        limits.Check(now);
    });
    std::vector<std::pair<int, std::int64_t>> told;  // mark and the period's first day
    QObject::connect(&limits, &TDeviceLimits::Crossed,
                     [&](const TLimitEvent& event) { told.emplace_back(event.Mark, event.Period.First); });
    limits.Load();
    ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
    const auto tick = [&](const TLocalTime& at) {
        now = at;
        const int before = writes;
        const bool hourEnded = history.HourEnded(now);
        if (hourEnded)
            history.Record(BuildHistorySnapshot(daten, now));
        limits.Check(now);
        if (hourEnded) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return writes > before; }, 5000));
        }
    };
    history.Record(BuildHistorySnapshot(daten, now));  // the history begins
    history.WaitForWrites();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 1; }, 5000));

    const std::int64_t december = SerialDayOf(2026, 12, 1), january = SerialDayOf(2027, 1, 1);
    struct TStep {
        const char* What;
        TLocalTime At;
        std::int64_t Added, Use;
        std::vector<std::pair<int, std::int64_t>> Told;
    };
    const TStep steps[] = {
        {"23:58, December", TLocalTime::FromCivil(2026, 12, 31, 23, 58, 0), 10 * MB + MB / 2, 10 * MB + MB / 2,
         {{80, december}, {100, december}}},
        {"00:00:00.4, January: the hour is written", TLocalTime::FromCivil(2027, 1, 1, 0, 0, 0, 400), 0, 0,
         {{80, december}, {100, december}}},
        {"00:01, January", TLocalTime::FromCivil(2027, 1, 1, 0, 1, 0), 0, 0, {{80, december}, {100, december}}},
        {"00:02, January's own traffic", TLocalTime::FromCivil(2027, 1, 1, 0, 2, 0), 8 * MB + MB / 2,
         8 * MB + MB / 2, {{80, december}, {100, december}, {80, january}}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        daten.UserDL.Add(0, step.Added);
        tick(step.At);
        EXPECT_EQ(UseOf(limits), step.Use);
        EXPECT_EQ(told, step.Told);
    }
}

TEST(DeviceLimits, WithoutHistoryTheUseIsCountedFromTheStart)
{
    TTempDir dir;
    const TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    TDaten daten;
    daten.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", now));
    daten.UserUL.SetValue(0, 100 * MB);
    TDeviceLimits limits(daten);
    limits.FilePath = dir.File("vexal-limits.ini");
    TTold told;
    Listen(limits, told);
    limits.Load();
    ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
    EXPECT_EQ(UseOf(limits), 0);
    daten.UserUL.Add(0, 12 * MB);
    limits.Check(now);
    EXPECT_EQ(UseOf(limits), 12 * MB);
    EXPECT_EQ(told.Marks, (std::vector<int>{80, 100}));
    // Removed, the device has no limit and nothing more is told.
    ASSERT_TRUE(limits.SetLimit(Mac, 0, now));
    EXPECT_EQ(UseOf(limits), -1);
    EXPECT_EQ(ReadWholeFile(dir.File("vexal-limits.ini")), "");
}

// The page shows when this program told each mark: the time of the check that told it,
// none for a mark not told, and none once the limit is set anew (its marks are told again).
TEST(DeviceLimits, RemembersWhenItToldEachMark)
{
    TTempDir dir;
    const TLocalTime set = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    const TLocalTime later = TLocalTime::FromCivil(2026, 3, 11, 8, 30, 0);
    TDaten daten;
    ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", set));
    TDeviceLimits limits(daten);
    limits.FilePath = dir.File("vexal-limits.ini");
    limits.Load();
    ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, set));
    EXPECT_FALSE(limits.ToldAt(Mac, 80));
    daten.UserUL.Add(0, 9 * MB);
    limits.Check(later);
    const auto told = limits.ToldAt(Mac, 80);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->Day, later.Day);
    EXPECT_EQ(told->MsOfDay, later.MsOfDay);
    EXPECT_FALSE(limits.ToldAt(Mac, 100)) << "not reached";
    ASSERT_TRUE(limits.SetLimit(Mac, 20 * MB, later));
    EXPECT_FALSE(limits.ToldAt(Mac, 80)) << "a limit set anew tells its marks again";
}

// A limited device's row leaves the table before the history's next write (removed,
// its address taken by another MAC, its totals set to 0): what it counted waits in the
// history's queue meanwhile, and the period's use does not drop, neither before that
// write nor after it.
TEST(DeviceLimits, UseDoesNotDropWhenARowLeavesBeforeTheHistoryWrites)
{
    const TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    const struct {
        const char* What;
        std::function<void(TDaten&)> Leave;
    } cases[] = {
        {"removed", [](TDaten& d) { d.RemoveUsersWithAddress({"192.168.1.7"}); }},
        {"its address taken by another MAC",
         [&](TDaten& d) {
             d.DepartUser(0);
             ASSERT_TRUE(d.AddUser("192.168.1.7", "02:00:00:00:00:99", "eth0", now));
         }},
        {"its totals set to 0", [](TDaten& d) { d.ResetUserTotals(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const QString historyPath = QString::fromStdString(dir.File("vexal-history.sqlite"));
        TDaten daten;
        daten.LocalSubnets = {"192.168.1"};
        ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", now));
        daten.UserDL.SetValue(0, 50 * MB);
        auto history = std::make_unique<TLocalHistory>(historyPath);
        // As the collector hands them on: totals that leave go to the history's queue.
        daten.TotalsLeaving = [&](std::size_t row) {
            history->Depart({daten.UserIP[row], daten.UserMAC.at(row), daten.UserDevice.at(row), daten.UserUL.Value(row),
                             daten.UserDL.Value(row)},
                            now);
        };
        auto write = [&] {
            history->Record(BuildHistorySnapshot(daten, now));
            history->WaitForWrites();
        };
        write();
        TDeviceLimits limits(daten);
        limits.FilePath = dir.File("vexal-limits.ini");
        limits.HistoryPath = historyPath;
        limits.Load();
        ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
        daten.UserDL.Add(0, 3 * MB);
        limits.Check(now);
        ASSERT_EQ(UseOf(limits), 3 * MB);

        c.Leave(daten);
        limits.Check(now);
        EXPECT_EQ(UseOf(limits), 3 * MB) << "before the history's write";
        write();
        limits.Refresh(now);
        limits.Check(now);
        EXPECT_EQ(UseOf(limits), 3 * MB) << "booked by the history's write";
        daten.TotalsLeaving = nullptr;
    }
}

// One device (one MAC) on two addresses has a row for each: its use is what both rows
// counted, and its marks are told from that sum, with a history and without.
TEST(DeviceLimits, AMacOnTwoAddressesUsesWhatBothRowsCounted)
{
    const TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    for (const bool withHistory : {true, false}) {
        SCOPED_TRACE(withHistory ? "with a history" : "without a history");
        TTempDir dir;
        const QString historyPath = QString::fromStdString(dir.File("vexal-history.sqlite"));
        TDaten daten;
        daten.LocalSubnets = {"192.168.1"};
        ASSERT_TRUE(daten.AddUser("192.168.1.7", Mac, "eth0", now));
        ASSERT_TRUE(daten.AddUser("192.168.1.8", Mac, "wlan0", now));
        daten.UserDL.SetValue(0, 50 * MB);
        daten.UserUL.SetValue(1, 20 * MB);
        std::unique_ptr<TLocalHistory> history;
        if (withHistory) {
            history = std::make_unique<TLocalHistory>(historyPath);
            history->Record(BuildHistorySnapshot(daten, now));
            history->WaitForWrites();
        }
        TDeviceLimits limits(daten);
        limits.FilePath = dir.File("vexal-limits.ini");
        if (withHistory)
            limits.HistoryPath = historyPath;
        TTold told;
        Listen(limits, told);
        limits.Load();
        ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
        EXPECT_EQ(UseOf(limits), 0);

        daten.UserDL.Add(0, 9 * MB / 2);
        daten.UserUL.Add(1, 9 * MB / 2);
        limits.Check(now);
        EXPECT_EQ(UseOf(limits), 9 * MB);
        EXPECT_EQ(told.Marks, std::vector<int>{80}) << "80 % of the limit, reached only by both rows together";
        EXPECT_EQ(told.Uses, std::vector<std::int64_t>{9 * MB});
    }
}

// A device on two addresses: the event names the address whose traffic passed the
// mark (a script that blocks VEXAL_IP blocks the right one), and every address it has.
TEST(DeviceLimits, TheEventNamesTheAddressThatCarriedTheTraffic)
{
    const std::vector<std::string> addresses = {"192.168.1.7", "192.168.1.8"};
    const struct {
        const char* What;
        std::size_t Busy;
    } cases[] = {
        {"traffic on the first address", 0},
        {"traffic on the second address", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
        TDaten daten;
        daten.LocalSubnets = {"192.168.1"};
        for (const std::string& ip : addresses)
            ASSERT_TRUE(daten.AddUser(ip, Mac, "eth0", now));
        TDeviceLimits limits(daten);
        limits.FilePath = dir.File("vexal-limits.ini");
        std::vector<TLimitEvent> events;
        QObject::connect(&limits, &TDeviceLimits::Crossed, [&](const TLimitEvent& event) { events.push_back(event); });
        limits.Load();
        ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, now));
        daten.UserDL.Add(1 - c.Busy, 1 * MB);
        limits.Check(now);
        daten.UserDL.Add(c.Busy, 8 * MB);
        limits.Check(now);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].Mark, 80);
        EXPECT_EQ(events[0].IP, addresses[c.Busy]);
        EXPECT_EQ(events[0].IPs, addresses);
        EXPECT_EQ(events[0].IPsText(), "192.168.1.7 192.168.1.8");
    }
}

TEST(NewDeviceAlert, TellsANewMacOnceAndBoundsAFlood)
{
    const TLocalTime now = TLocalTime::FromCivil(2026, 3, 10, 12, 0, 0);
    TDaten daten;
    daten.LocalSubnets = {"192.168.1"};
    ASSERT_TRUE(daten.AddUser("192.168.1.7", "02:00:00:00:00:07", "eth0", now));
    TNewDeviceAlert alert;
    using V = TNewDeviceAlert::TVerdict;
    EXPECT_EQ(alert.Seen("02:00:00:00:00:08", 0), V::Known) << "nothing is new before the known ones are read";
    alert.Load(QString(), daten);
    EXPECT_EQ(alert.TakeNew(), std::vector<std::string>{"02:00:00:00:00:07"}) << "the state's devices are remembered";

    struct TCase {
        const char* Mac;
        std::int64_t Minute;
        V Verdict;
    };
    const TCase cases[] = {
        {"02:00:00:00:00:07", 0, V::Known},  // in the state
        {"02:00:00:00:00:08", 0, V::New},
        {"02:00:00:00:00:08", 0, V::Known},  // told once
        {"02:00:00:00:00:08", 1, V::Known},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Mac) + " in minute " + std::to_string(c.Minute));
        EXPECT_EQ(alert.Seen(c.Mac, c.Minute), c.Verdict);
    }
    EXPECT_EQ(alert.TakeNew(), std::vector<std::string>{"02:00:00:00:00:08"});

    // A flood: a few are told one by one each minute, the rest counted.
    int told = 0, untold = 0;
    for (int i = 0; i < 100; ++i) {
        const V verdict = alert.Seen("flood-" + std::to_string(i), 2 + i / 50);
        told += verdict == V::New ? 1 : 0;
        untold += verdict == V::NewUntold ? 1 : 0;
    }
    EXPECT_EQ(told, 2 * TNewDeviceAlert::AlertsPerMinute);
    EXPECT_EQ(untold, 100 - 2 * TNewDeviceAlert::AlertsPerMinute);
    EXPECT_EQ(alert.Untold, static_cast<std::uint64_t>(untold));
    EXPECT_EQ(alert.NewDevices, 101U);
    // Waiting for the history is bounded too: beyond it nothing is remembered (counted).
    for (std::size_t i = 0; i < TNewDeviceAlert::MaxWaiting; ++i)
        alert.Seen("more-" + std::to_string(i), 10);
    EXPECT_EQ(alert.TakeNew().size(), TNewDeviceAlert::MaxWaiting);
    EXPECT_EQ(alert.Unremembered, 100U);
}

// However many lines of the limit file cannot be read, the start says so in one status
// line: the first fault and how many lines more (each kept as it was).
TEST(DeviceLimits, UnreadLinesOfTheLimitFileAreToldInOneLine)
{
    std::string hundredThousand = "# Volumenlimits\n";
    for (int i = 0; i < 100'000; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "02:00:00:%02x:%02x:%02x=1000000\n", (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                      i & 0xFF);
        hundredThousand += line;
    }
    const struct {
        const char* Name;
        std::string Text;
        std::size_t Limits;
        std::string Told;
    } cases[] = {
        {"every line read", "02:00:00:00:00:01=5000\n", 1, ""},
        {"one damaged line", "02:00:00:00:00:01=5000\n02:00:00:00:00:02=viel\n", 1,
         "vexal-limits.ini, Zeile 2: kein gültiges Limit in Byte (Zeile bleibt unverändert)"},
        {"two damaged lines", "=1\n02:00:00:00:00:02=viel\n", 0,
         "vexal-limits.ini, Zeile 1: keine MAC-Adresse vor dem '=' (Zeile bleibt unverändert); dazu 1 weitere Zeile "
         "nicht gelesen, ebenfalls unverändert behalten"},
        {"100,000 limits", hundredThousand, TLimitFile::MaxLimits,
         "vexal-limits.ini, Zeile 4098: mehr als 4096 Limits (Zeile bleibt unverändert); dazu 95903 weitere Zeilen "
         "nicht gelesen, ebenfalls unverändert behalten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string path = dir.File("vexal-limits.ini");
        {
            std::ofstream file(path, std::ios::binary);
            file << c.Text;
        }
        TDaten daten;
        TDeviceLimits limits(daten);
        limits.FilePath = path;
        QStringList told;
        QObject::connect(&limits, &TDeviceLimits::StatusText, [&](const QString& text) { told << text; });
        limits.Load();
        EXPECT_EQ(limits.Limits().size(), c.Limits);
        if (c.Told.empty()) {
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(told.size(), 1) << "one status line";
            EXPECT_EQ(told.front().toStdString(), c.Told);
        }
    }
}
