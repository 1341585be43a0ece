#include "TExportStateText.h"

#include "Ports.h"
#include "TDaten.h"
#include "TExportStateFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Users with interval traffic (one with every character the format masks), one
// without, one known by IPv6 only, and two carried clients.
TDaten Filled()
{
    TDaten d;
    d.AddUser("192.168.1.10", "02:00:00:00:00:0a", "eth0", Noon);
    d.AddUser("192.168.1.11", "02:00:00:00:00:0b", "wl\tan%0A\r\n", Noon);
    d.AddUser("192.168.1.12", "02:00:00:00:00:0c", "eth0", Noon);
    d.AddUser("2001:db8::5", "02:00:00:00:00:0d", "eth1", Noon);
    d.UserCUL.SetValue(0, 1000);
    d.UserCDL.SetValue(0, 2000);
    d.UserCPort[0] = Ports({{443, 1500}, {53, 500}});
    d.UserCDL.SetValue(1, 7);
    d.UserCDL.SetValue(3, 64);
    d.UserCUL.SetValue(3, 16);
    d.CarriedTraffic.Carry("192.168.1.21", "02:00:00:00:00:15", "eth1", 33, 44, {});
    d.CarriedTraffic.Carry("192.168.1.20", "02:00:00:00:00:14", "eth0", 11, 22, Ports({{80, 22}}));
    return d;
}

TUnsettledRun RunOf(const std::string& id)
{
    TUnsettledRun run{id, {}};
    TTrafficRow row;
    row.IP = "192.168.1.10";
    row.MAC = "02:00:00:00:00:0a";
    row.Device = "eth\t0";
    row.UL = 400;
    row.DL = 800;
    row.Ports = Ports({{443, 800}});
    row.Insert = true;
    row.Fold = 2;
    run.Rows.push_back(row);
    row.Carried = true;
    row.IP = "192.168.1.20";
    run.Rows.push_back(row);
    return run;
}

// The text taken `rows` at a time, with `between` run after every step.
std::string Sliced(const TDaten& d, std::size_t rows, const std::vector<TUnsettledRun>& runs,
                   const std::function<void()>& between = {})
{
    TExportStateText text(d);
    while (true) {
        const TExportStateText::TStep step = text.Step(rows);
        EXPECT_NE(step, TExportStateText::TStep::Stale);
        if (step != TExportStateText::TStep::More)
            break;
        if (between)
            between();
    }
    std::vector<TExportStateText::TRun> views;
    for (const TUnsettledRun& run : runs)
        views.push_back({run.Id, &run.Rows});
    return std::move(text).Finish(views);
}
}

// Taken in steps of any size, the file has the bytes of the one-shot text.
TEST(TExportStateText, SlicedTextIsTheOneShotText)
{
    struct TCase {
        const char* Name;
        void (*Change)(TDaten&);
        bool WithRuns;
    };
    const TCase cases[] = {
        {"filled, no run", [](TDaten&) {}, false},
        {"filled, runs", [](TDaten&) {}, true},
        {"ports alone",
         [](TDaten& d) {
             d.UserCPort[2] = Ports({{22, 5}});
         },
         true},
        {"damaged counter", [](TDaten& d) { d.UserCDL.Set(0, "12a"); }, true},
        {"kept text counter", [](TDaten& d) { d.UserCUL.Set(1, "0012"); }, false},
        {"no carried rows", [](TDaten& d) { d.CarriedTraffic = TCarriedTraffic(); }, true},
        {"no rows at all", [](TDaten& d) { d = TDaten(); }, false},
    };
    const std::vector<TUnsettledRun> runs{RunOf("older"), TUnsettledRun{}, RunOf("5b0e7a2c-1d1e")};
    for (const TCase& c : cases) {
        TDaten d = Filled();
        c.Change(d);
        const std::vector<TUnsettledRun> taken = c.WithRuns ? runs : std::vector<TUnsettledRun>{};
        const std::string oneShot = TExportStateFile::Format(d, taken);
        for (const std::size_t rows : {std::size_t{1}, std::size_t{2}, std::size_t{5}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.Name) + ", rows a step " + std::to_string(rows));
            EXPECT_EQ(Sliced(d, rows, taken), oneShot);
        }
    }
}

// Counting between two steps: each line holds its row as it was when the line was
// written; nothing is taken twice or skipped, and rows appended meanwhile are in.
TEST(TExportStateText, CountingBetweenStepsGoesIntoTheRowsNotYetTaken)
{
    TDaten d = Filled();
    TDaten expected = d;
    std::size_t step = 0;
    const std::string text = Sliced(d, 1, {}, [&] {
        // Every row gains 5 octets of download after each step: row k is written after
        // k of these rounds.
        ++step;
        for (std::size_t i = 0; i < d.UserCount(); ++i) {
            d.UserCDL.Add(i, 5);
            if (i >= step)
                expected.UserCDL.Add(i, 5);
        }
        if (step == 1) {
            d.AddUser("192.168.1.30", "02:00:00:00:00:1e", "eth0", Noon);
            d.UserCDL.SetValue(d.UserCount() - 1, 9);
            expected.AddUser("192.168.1.30", "02:00:00:00:00:1e", "eth0", Noon);
            expected.UserCDL.SetValue(expected.UserCount() - 1, 9);
        }
    });
    TExportStateFile::TContent content;
    std::string error;
    ASSERT_TRUE(TExportStateFile::Parse(text, content, error)) << error;
    TExportStateFile::TContent wanted;
    ASSERT_TRUE(TExportStateFile::Parse(TExportStateFile::Format(expected, {}), wanted, error)) << error;
    ASSERT_EQ(content.Users.size(), wanted.Users.size());
    for (std::size_t i = 0; i < wanted.Users.size(); ++i) {
        SCOPED_TRACE(wanted.Users[i].IP);
        EXPECT_EQ(content.Users[i].IP, wanted.Users[i].IP);
        EXPECT_EQ(content.Users[i].DL, wanted.Users[i].DL);
    }
}

// Rows that go, or a client folded into the carried traffic, make what was taken
// unfit: the take says so, and a take begun afresh gives the one-shot text again.
TEST(TExportStateText, RowsMovedOrFoldedMakeTheTakeStale)
{
    struct TCase {
        const char* Name;
        void (*Change)(TDaten&);
        bool Stale;
    };
    const TCase cases[] = {
        {"counted", [](TDaten& d) { d.UserCDL.Add(0, 10); }, false},
        {"user added", [](TDaten& d) { d.AddUser("192.168.1.40", "02:00:00:00:00:28", "eth0", Noon); }, false},
        {"user removed", [](TDaten& d) { d.RemoveUser(0); }, true},
        {"client folded",
         [](TDaten& d) { d.CarriedTraffic.Carry("192.168.1.50", "02:00:00:00:00:32", "eth0", 1, 2, {}); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d = Filled();
        d.ExportEnabled = true;
        TExportStateText text(d);
        ASSERT_EQ(text.Step(1), TExportStateText::TStep::More);
        c.Change(d);
        const TExportStateText::TStep step = text.Step(1);
        EXPECT_EQ(step == TExportStateText::TStep::Stale, c.Stale);
        if (c.Stale) {
            EXPECT_EQ(Sliced(d, 1, {}), TExportStateFile::Format(d, {}));
        }
    }
}
