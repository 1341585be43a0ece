// Every writer of a shown user column outside the store's row operations goes through a
// store function that marks the row itself (or, when many rows change, moves the
// layout), so the grid, which redraws only rows whose mark moved, cannot stay stale.
#include "ExportJob.h"
#include "IPv6Announcement.h"
#include "MacAnnouncement.h"
#include "NameList.h"
#include "TDaten.h"
#include "TExportStateFile.h"
#include "TUserGridFeed.h"
#include "TUserGridModel.h"
#include "TextForms.h"
#include "UserRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

std::string Mac(int n)
{
    return "02:00:00:00:00:" + std::to_string(10 + n);
}

// Six users online, the export on and detailed; user 1 has interval traffic with ports.
TDaten Site()
{
    TDaten d;
    d.LocalSubnets = {"10"};
    d.ExportEnabled = true;
    d.ExportDetailed = true;
    for (int n = 0; n < 6; ++n)
        d.AddUser("10.0.0." + std::to_string(n), Mac(n), "eth0", Noon);
    d.UserCDL.SetValue(1, 3000);
    d.UserCUL.SetValue(1, 1000);
    d.AddUserPort(1, 443, 4000);
    return d;
}

// What the grid shows, one line per row.
std::vector<std::string> Lines(const TUserGridModel& model)
{
    std::vector<std::string> lines;
    for (const TUserGridRow& r : model.Rows())
        lines.push_back(r.IP + " " + r.MAC + " " + r.Name + " " + r.Device + " [" + r.CPort + "] "
                        + std::to_string(r.CDL) + " " + std::to_string(r.CUL) + " v6 " + std::to_string(r.IPv6.size()));
    return lines;
}

TTrafficRow Interval(int user, std::int64_t ul, std::int64_t dl, std::int32_t port, std::int64_t octets)
{
    TTrafficRow row;
    row.IP = "10.0.0." + std::to_string(user);
    row.MAC = Mac(user);
    row.UL = ul;
    row.DL = dl;
    row.Ports.Add(port, octets);
    return row;
}
}

TEST(UserWriters, EveryWriterMarksWhatItChanged)
{
    struct {
        const char* Writer;
        std::function<void(TDaten&)> Write;
        std::vector<std::size_t> Marked;  // rows whose mark must move; the others must not
        bool Layout;                      // the grid starts afresh
    } const cases[] = {
        {"name import", [](TDaten& d) { EXPECT_TRUE(ApplyNameList(d, Mac(2) + "||PC||Kasse 2\n")); }, {2}, false},
        {"announcement on another device",
         [](TDaten& d) {
             const std::string text = "f0 10.0.0.3 f2 f3 " + Mac(3) + " f5 wlan9\n";
             std::int32_t count = 0;
             AccountMacAnnouncement(d, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                                    "10.0.0.254", count, Noon);
         },
         {3}, false},
        {"IPv6 announcement",
         [](TDaten& d) {
             AccountIPv6Announcement(d, *TIpAddress::Parse("2001:db8::4"), "2001:db8::4", Mac(4), "wlan4", Noon);
         },
         {4}, false},
        {"export job result", [](TDaten& d) { TakeExportedTraffic(d, BuildExportJob(d, Noon).Traffic); }, {1}, false},
        {"export state load",
         [](TDaten& d) {
             TExportStateFile::TContent content;
             content.Users.push_back(Interval(5, 10, 20, 80, 30));
             TExportStateFile::Apply(d, content);
         },
         {5}, false},
        {"settings: detailed export off",
         [](TDaten& d) {
             TConfiguration configuration = d;
             configuration.ExportDetailed = false;
             d.ApplyConfiguration(configuration);
         },
         {}, true},
        {"settings: export off",
         [](TDaten& d) {
             TConfiguration configuration = d;
             configuration.ExportEnabled = false;
             d.ApplyConfiguration(configuration);
         },
         {}, true},
        {"settings: ports kept", [](TDaten& d) { d.ApplyConfiguration(d); }, {}, false},
        {"filter: a user hidden",
         [](TDaten& d) {
             TFilterLists filters = d;
             filters.HideIPs = {"10.0.0.2"};
             d.ApplyFilters(filters);
         },
         {}, true},
        {"filter: local lists only",
         [](TDaten& d) {
             TFilterLists filters = d;
             filters.LocalIPs = {"192.168.1.1"};
             d.ApplyFilters(filters);
         },
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Writer);
        TDaten d = Site();
        TUserGridFeed feed;
        TUserGridModel fed;
        feed.Show(d, Noon, false, fed);
        const std::vector<std::string> before = Lines(fed);
        std::vector<std::uint32_t> marks;
        for (std::size_t row = 0; row < d.UserCount(); ++row)
            marks.push_back(d.UserMark(row));
        const std::uint64_t layout = d.UserLayout();

        c.Write(d);

        EXPECT_EQ(d.UserLayout() != layout, c.Layout);
        if (!c.Layout) {
            std::vector<std::size_t> moved;
            for (std::size_t row = 0; row < marks.size(); ++row)
                if (d.UserMark(row) != marks[row])
                    moved.push_back(row);
            EXPECT_EQ(moved, c.Marked);
        }
        // The grid fed only what changed shows what a full pass shows, and the write
        // changed what it shows exactly when it said so.
        feed.Show(d, Noon, false, fed);
        std::vector<TUserGridRow> rows;
        TUserGridModel full;
        const TUserRowsOutcome outcome = BuildUserRows(d, Noon, false, rows);
        full.ReplaceAllRows(rows, outcome.Shown, outcome.Complete);
        EXPECT_EQ(Lines(fed), Lines(full));
        EXPECT_EQ(Lines(fed) != before, c.Layout || !c.Marked.empty());
    }
}
