// The rows of the display tick, built from store contents without any window.
#include "DiagnosticRows.h"
#include "QtPrinters.h"
#include "RouterRows.h"
#include "TDaten.h"
#include "UserAges.h"
#include "UserRows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {
// Every age in this file is measured back from this one fixed moment, so the results never depend
// on the clock of the machine that runs the tests.
const TLocalTime Now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
const QColor Blue(0, 0, 255);
const QColor Green(0, 128, 0);

// Returns the serial of Now minus age/75000, printed with 15 significant digits so the text reads
// back as nearly the same double; an age of 75000 lands exactly one serial unit before Now, and an
// age of 0 lands on Now itself.
std::string StampBefore(double age)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", Now.Serial() - age / 75'000.0);
    return buffer;
}

// A user whose last flow and last announcement lie `flowAge` and `macAge` units back.
void AddUser(TDaten& d, const std::string& ip, double flowAge, double macAge)
{
    // Every user gets the same MAC and device; only the two stamps written below differ from one
    // user to the next.
    d.AddUser(ip, "02:00:00:00:00:01", "eth0", Now);
    // back() is the entry AddUser just appended, so these stamps replace the ones it took from
    // Now.
    d.UserLastTime.back() = StampBefore(flowAge);
    d.UserMACTime.back() = StampBefore(macAge);
}

// Reads only the first count rows, because the vector may still hold leftover rows past those
// written; count must not exceed rows.size().
std::vector<std::string> Addresses(const std::vector<TUserGridRow>& rows, std::size_t count)
{
    std::vector<std::string> ips;
    for (std::size_t i = 0; i < count; ++i)
        ips.push_back(rows[i].IP);
    return ips;
}
}

// Each case fills a fresh store and runs the online rule. It then builds the rows and checks which
// addresses appear and whether the pass finished, and confirms that the statuses stay as the rule
// wrote them.
TEST(UserRows, StoreContentsGiveRowsAndStatuses)
{
    struct {
        const char* Name;
        std::function<void(TDaten&)> Store;
        bool OnlineOnly;
        std::vector<std::string> Shown;
        bool Complete;
        std::vector<std::string> Statuses;
    } const cases[] = {
        {"empty store", [](TDaten&) {}, true, {}, true, {}},
        {"online only: offline and hidden users get no row",
         [](TDaten& d) {
             // 119.99 still counts as online and 121 as offline, so the rule's limit lies between
             // these two ages.
             AddUser(d, "10.0.0.1", 0, 119.99);
             AddUser(d, "10.0.0.2", 0, 121);   // offline
             AddUser(d, "10.0.0.3", 0, 0);     // hidden, still gets its status
             // Hiding only affects the display: the expected statuses below still carry a 1 for
             // this user.
             d.HideIPs.push_back("10.0.0.3");
         },
         true, {"10.0.0.1"}, true, {"1", "0", "1"}},
        {"all users: offline ones shown, hidden ones never",
         [](TDaten& d) {
             AddUser(d, "10.0.0.1", 0, 0);
             AddUser(d, "10.0.0.2", 0, 500);
             AddUser(d, "192.168.1.7", 0, 0);
             AddUser(d, "192.168.10.7", 0, 0);
             // This subnet hides the third user but not the fourth, so the match must stop at a
             // dot and not just compare the leading characters.
             d.HideSubnets.push_back("192.168.1");
         },
         false, {"10.0.0.1", "10.0.0.2", "192.168.10.7"}, true, {"1", "0", "1", "1"}},
        {"a damaged total ends the pass at its user",
         [](TDaten& d) {
             AddUser(d, "10.0.0.1", 0, 0);
             AddUser(d, "10.0.0.2", 0, 0);
             AddUser(d, "10.0.0.3", 0, 500);
             // Index 1 is the second user. Its unreadable upload total stops the build there, so
             // only the first user is shown. The online rule does not read this value and still
             // writes all three statuses.
             d.UserUL.Set(1, "kaputt");
         },
         true, {"10.0.0.1"}, false, {"1", "1", "0"}},  // the rule is no part of the display
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh store per case keeps one case's users out of the next.
        TDaten d;
        c.Store(d);
        // The online rule writes the statuses, the display reads them.
        ApplyOnlineRule(d, Now);
        EXPECT_EQ(d.UserStatus, c.Statuses);
        std::vector<TUserGridRow> rows;
        const TUserRowsOutcome outcome = BuildUserRows(d, Now, c.OnlineOnly, rows);
        EXPECT_EQ(outcome.Complete, c.Complete);
        // ASSERT rather than EXPECT, because Addresses below reads rows up to Shown.
        ASSERT_EQ(outcome.Shown, c.Shown.size());
        EXPECT_EQ(Addresses(rows, outcome.Shown), c.Shown);
        EXPECT_EQ(d.UserStatus, c.Statuses) << "the display writes no status";
    }
}

TEST(UserRows, ValuesBandsAndZeroCounters)
{
    TDaten d;
    // Flow ages 5 and 600 give bands 0 and 4. Both announcements are fresh, so both rows count as
    // online.
    AddUser(d, "10.0.0.1", 5, 0);
    AddUser(d, "10.0.0.2", 600, 0);
    d.UserUL.Set(0, "1048576");
    // A total above 32 bits still reads back as the exact double.
    d.UserDL.Set(0, "104857599999");
    d.UserCUL.Set(0, "0");
    d.UserCDL.Set(0, "0.0");  // a zero in another form is a value
    d.UserName[1] = "Kasse 1";
    std::vector<TUserGridRow> rows(5);  // scratch rows from an earlier tick stay after the written ones
    const TUserRowsOutcome outcome = BuildUserRows(d, Now, true, rows);
    ASSERT_EQ(outcome.Shown, 2u);
    // The vector keeps its size of 5; only its first Shown entries are checked as written.
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].UL, 1048576.0);
    EXPECT_EQ(rows[0].DL, 104857599999.0);
    EXPECT_TRUE(rows[0].CULIsZero);
    EXPECT_FALSE(rows[0].CDLIsZero);
    EXPECT_EQ(rows[0].Band, 0);
    EXPECT_TRUE(rows[0].Online);
    EXPECT_EQ(rows[1].Band, 4);
    EXPECT_EQ(rows[1].Name, "Kasse 1");
    // These are the MAC and device that AddUser gives every user.
    EXPECT_EQ(rows[1].MAC, "02:00:00:00:00:01");
    EXPECT_EQ(rows[1].Device, "eth0");
}

// Each router yields an upload bar in blue labelled with its address, followed by a download bar
// in green with an empty label. The totals add up the uploads and the downloads of all routers.
TEST(RouterRows, StoreContentsGiveRowsBarsAndTotals)
{
    struct {
        const char* Name;
        std::function<void(TDaten&)> Store;
        std::size_t Count;
        std::size_t Written;
        std::vector<TBar> Bars;
        std::int64_t Up, Down;
        bool Complete;
    } const cases[] = {
        {"no routers", [](TDaten&) {}, 0, 0, {}, 0, 0, true},
        {"the address under each pair, the values as the grid shows them above, totals beyond 32 bits",
         [](TDaten& d) {
             d.AddRouter("10.0.0.1", 7, Now);
             d.AddRouter("10.0.0.2", 8, Now);
             // Bar texts divide by 1048576 and show three decimals: 1572864 gives "1.500 MB" and
             // 4294967296 gives "4096.000 MB". The download total is 1572864 + 4294967296 =
             // 4296540160 and the upload total is 4294967296, both beyond 32 bits.
             d.RouterDownload.Set(0, "1572864");
             d.RouterUpload.Set(1, "4294967296");
             d.RouterDownload.Set(1, "4294967296");
         },
         2, 2,
         {{0, "10.0.0.1", Blue, "0.000 MB"},
          {1572864, "", Green, "1.500 MB"},
          {4294967296.0, "10.0.0.2", Blue, "4096.000 MB"},
          {4294967296.0, "", Green, "4096.000 MB"}},
         4294967296, 4296540160, true},
        {"a damaged total ends the pass: earlier rows and bars stay",
         [](TDaten& d) {
             d.AddRouter("10.0.0.1", 7, Now);
             d.AddRouter("10.0.0.2", 8, Now);
             d.RouterUpload.Set(0, "100");
             // The second router's total is unreadable. Count still says 2, but only one row and
             // the first router's two bars are kept, and the pass reports itself incomplete.
             d.RouterUpload.Set(1, "kaputt");
         },
         2, 1, {{100, "10.0.0.1", Blue, "0.000 MB"}, {0, "", Green, "0.000 MB"}}, 0, 0, false},
        {"a router list shorter than RouterIP",
         [](TDaten& d) {
             d.AddRouter("10.0.0.1", 7, Now);
             // With the packet-loss list emptied, Count still follows RouterIP's length of 1, yet
             // no row or bar is written.
             d.RouterPLoss.clear();
         },
         1, 0, {}, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d;
        c.Store(d);
        const TRouterRows rows = BuildRouterRows(d);
        EXPECT_EQ(rows.Count, c.Count);
        EXPECT_EQ(rows.Rows.size(), c.Written);
        EXPECT_EQ(rows.Bars, c.Bars);
        EXPECT_EQ(rows.Complete, c.Complete);
        // Totals are compared only for complete passes; the zeros given for the incomplete cases
        // are never checked.
        if (c.Complete) {
            EXPECT_EQ(rows.TotalUpload, c.Up);
            EXPECT_EQ(rows.TotalDownload, c.Down);
        }
    }
}

TEST(RouterRows, RowTextsAsStored)
{
    TDaten d;
    d.AddRouter("10.0.0.1", 4'000'000'000, Now);
    // The record count comes back as the same text, with no reformatting.
    d.RouterRecordCount.Set(0, "1234567890");
    d.RouterPLoss[0] = "12";
    const TRouterRows rows = BuildRouterRows(d);
    ASSERT_EQ(rows.Rows.size(), 1u);
    EXPECT_EQ(rows.Rows[0].IP, "10.0.0.1");
    // Sequenz is compared with the store's own text for it, not with a literal.
    EXPECT_EQ(rows.Rows[0].Sequenz, d.RouterSequenz.Text(0));
    EXPECT_EQ(rows.Rows[0].RecordCount, "1234567890");
    EXPECT_EQ(rows.Rows[0].PLoss, "12");
    EXPECT_EQ(rows.Rows[0].Time, d.RouterTime[0]);
}

TEST(PortBars, SelectedRouterGivesItsPortBars)
{
    TDaten d;
    d.AddRouter("10.0.0.1", 1, Now);
    d.AddRouter("10.0.0.2", 1, Now);
    d.RouterPortTrafficUL[1].Add(443, 3'000'000'000);
    d.RouterPortTrafficUL[1].Add(80, 5);
    d.RouterPortTrafficDL[1].Add(53, 700);
    // An index below zero, or at or past the router count, gives no value.
    for (int none : {-1, 2, 99}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(BuildPortBars(d, none).has_value());
    }
    // A router without port traffic still gives a value, with its address and two empty lists.
    const auto empty = BuildPortBars(d, 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->Router, "10.0.0.1");
    EXPECT_TRUE(empty->Upload.empty());
    EXPECT_TRUE(empty->Download.empty());
    const auto ports = BuildPortBars(d, 1);
    ASSERT_TRUE(ports.has_value());
    // Each port becomes a bar labelled with its number, blue for upload and green for download;
    // 3'000'000'000 arrives unchanged as 3e9.
    EXPECT_EQ(ports->Upload, (std::vector<TBar>{{3e9, "443", Blue}, {5, "80", Blue}}));
    EXPECT_EQ(ports->Download, (std::vector<TBar>{{700, "53", Green}}));
    // With the download list now one shorter than the routers, index 1 has no entry, and the call
    // throws instead of returning no value.
    d.RouterPortTrafficDL.pop_back();
    EXPECT_THROW(BuildPortBars(d, 1), std::exception) << "a damaged store is the stage's fault";
}

TEST(DiagnosticRows, ListNamesAndCounts)
{
    TDaten d;
    d.AddUser("10.0.0.1", "02:00:00:00:00:01", "eth0", Now);
    d.AddRouter("10.0.0.254", 1, Now);
    d.RouterDownload.Set(0, "77");
    const std::vector<TDiagnosticRow> rows = BuildDiagnosticRows(d);
    // Looks a row up by its number; a row that was never written comes back with Row -1.
    auto at = [&](int row) {
        for (const TDiagnosticRow& r : rows)
            if (r.Row == row)
                return r;
        return TDiagnosticRow{-1, "not written", ""};
    };
    // Most texts are list lengths for the one user and one router. Rows 32 and 33 instead carry
    // that router's download and upload values. Rows 6, 17, 28 and 31 are written with an empty
    // name and text.
    const TDiagnosticRow expected[] = {
        {6, "", ""},           {7, "UserCDL", "1"},         {11, "UserIP", "1"},      {16, "UserUL", "1"},
        {17, "", ""},          {18, "RouterDownload", "1"}, {21, "RouterIP", "1"},    {25, "RouterRefresh", "0"},
        {27, "RouterUpload", "1"}, {28, "", ""},             {31, "", ""},             {32, "RouterDownload", "77"},
        {33, "RouterUpload", "0"},
    };
    for (const TDiagnosticRow& e : expected) {
        SCOPED_TRACE(e.Row);
        EXPECT_EQ(at(e.Row), e);
    }
    for (int unwritten : {0, 5, 29, 30, 34, 59})
        EXPECT_EQ(at(unwritten).Row, -1) << unwritten;
    // One user and one router give 26 rows; the empty store below gives 24, because rows 32 and 33
    // are left out.
    EXPECT_EQ(rows.size(), 26u);
    EXPECT_EQ(at(32).Row, 32);
    TDaten empty;
    EXPECT_EQ(BuildDiagnosticRows(empty).size(), 24u) << "rows 32 and 33 only when there are routers";
}
