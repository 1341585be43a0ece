// The user grid keeps its sort across ticks by placing again only the rows whose value
// changed. Whatever changes, the order must be the one a full stable sort of the
// previous order gives.
#include "IPv6Announcement.h"
#include "MacAnnouncement.h"
#include "NameList.h"
#include "TDaten.h"
#include "TUserGridFeed.h"
#include "TUserGridModel.h"
#include "TextForms.h"
#include "UserAges.h"
#include "UserRows.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {
// Builds a row with only IP, DL and Name set. n becomes the last octet, so each n gives a distinct
// IP, and the tests use that IP as the row's identity.
TUserGridRow User(int n, double dl, const std::string& name)
{
    TUserGridRow row;
    row.IP = "10.0.0." + std::to_string(n);
    row.DL = dl;
    row.Name = name;
    return row;
}

// Reads the model's current order as its IPs, top to bottom. The IPs in these stores are distinct,
// so equal lists mean equal orders.
std::vector<std::string> Shown(const TUserGridModel& model)
{
    std::vector<std::string> ips;
    for (const TUserGridRow& row : model.Rows())
        ips.push_back(row.IP);
    return ips;
}

// What sorting everything gives: the users still shown in their previous order with
// their new values, the new ones after them in store order, then a stable sort.
std::vector<std::string> FullSort(const std::vector<std::string>& before, const std::vector<TUserGridRow>& store,
                                  int column, Qt::SortOrder order)
{
    // The nested scan keeps the previously shown IPs in their old relative order but takes each
    // row's new values from the store. An IP that has left the store adds nothing.
    std::vector<const TUserGridRow*> rows;
    for (const std::string& ip : before)
        for (const TUserGridRow& row : store)
            if (row.IP == ip)
                rows.push_back(&row);
    // Rows whose IP was not shown before follow in store order. On the first tick before is empty,
    // so every row lands here.
    for (const TUserGridRow& row : store)
        if (std::find(before.begin(), before.end(), row.IP) == before.end())
            rows.push_back(&row);
    // Descending compares b < a instead of negating a < b, so equal keys still compare as not less
    // and the sort keeps them in place.
    const bool down = order == Qt::DescendingOrder;
    // stable_sort leaves equal keys in the order built above. For example, two rows both at DL 300
    // keep their previous shown order, and a newcomer at 300 stays after both.
    std::stable_sort(rows.begin(), rows.end(), [&](const TUserGridRow* a, const TUserGridRow* b) {
        // Only DL and Name are modelled, and any other column is compared by Name, so the steps
        // use just these two columns.
        if (column == TUserGridModel::ColDL)
            return down ? b->DL < a->DL : a->DL < b->DL;
        return down ? b->Name < a->Name : a->Name < b->Name;
    });
    std::vector<std::string> ips;
    for (const TUserGridRow* row : rows)
        ips.push_back(row->IP);
    return ips;
}
}

TEST(UserGridSort, TicksPlaceChangedRowsAsAFullSortWould)
{
    using TStore = std::vector<TUserGridRow>;
    // Each step names itself for SCOPED_TRACE, changes the store and picks the sort. The defaults
    // are DL descending, so only the name steps set Column and Order.
    struct {
        const char* Step;
        std::function<void(TStore&)> Change;
        int Column = TUserGridModel::ColDL;
        Qt::SortOrder Order = Qt::DescendingOrder;
    } const steps[] = {
        {"first tick", [](TStore&) {}},
        {"nothing changes", [](TStore&) {}},
        {"one user to the top", [](TStore& s) { s[7].DL = 1e9; }},
        {"one user down into a tie", [](TStore& s) { s[0].DL = 300; }},
        {"one user up into a tie", [](TStore& s) { s[11].DL = 300; }},
        {"several change, two to the same value",
         [](TStore& s) {
             // s[2] and s[5] both go to 50, which makes a new tie whose order must follow the
             // previous shown order. s[9] moves by only 1.
             s[2].DL = 50;
             s[5].DL = 50;
             s[9].DL += 1;
         }},
        {"a user goes, one comes in a tie",
         [](TStore& s) {
             s.erase(s.begin() + 4);
             // The newcomer ties at 300 with users already shown, and as a new row it must land
             // after all of them.
             s.push_back(User(40, 300, "Neu"));
         }},
        {"every value changes",
         [](TStore& s) {
             // (i * 7) % 5 * 100 gives 0, 200, 400, 100, 300 for i = 0..4 and then repeats, so
             // every value is shared by two or three rows.
             for (std::size_t i = 0; i < s.size(); ++i)
                 s[i].DL = static_cast<double>((i * 7) % 5) * 100;
         }},
        {"by name, ascending", [](TStore&) {}, TUserGridModel::ColName, Qt::AscendingOrder},
        {"names change", [](TStore& s) {
             // Renaming two rows to Anna, which Anna rows already carry, widens an ascending-name
             // tie.
             s[1].Name = "Zora";
             s[3].Name = "Anna";
             s[6].Name = "Anna";
         }, TUserGridModel::ColName, Qt::AscendingOrder},
        {"back to DL, a value changes", [](TStore& s) { s[2].DL = 250; }},
    };

    TStore store;
    const char* const names[] = {"Bert", "Anna", "Carla", "Dieter"};
    // DL cycles 0, 100, 200, 300 and the names cycle with it, so from the first tick every value
    // is shared by three rows.
    for (int n = 0; n < 12; ++n)
        store.push_back(User(n, (n % 4) * 100.0, names[n % 4]));
    TUserGridModel model;
    // The tester checks the model's structure and signals after every change and stops the test on
    // the first violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Step);
        // The model is re-sorted only when the step changes column or order. before is read after
        // this, so the re-sort itself is not part of the tick under test.
        if (model.SortColumn() != step.Column || model.SortOrder() != step.Order)
            model.sort(step.Column, step.Order);
        const std::vector<std::string> before = Shown(model);
        step.Change(store);
        // ReplaceAllRows gets a copy, so store stays as FullSort must read it, whatever the call
        // does with its argument.
        std::vector<TUserGridRow> fresh = store;
        // As in the fed test, the second argument is a count of rows to show, here all of them,
        // and true marks the rows as complete.
        model.ReplaceAllRows(fresh, fresh.size(), true);
        EXPECT_EQ(Shown(model), FullSort(before, store, step.Column, step.Order));
    }
}

namespace {
// Every time in the fed tests is an offset from this fixed point, so results never depend on the
// real clock.
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

TLocalTime Later(TLocalTime time, int seconds)
{
    // Only the time of day moves. For example, Later(Noon, -33) is 33000 ms earlier on the same
    // day.
    time.MsOfDay += seconds * 1000;
    return time;
}

// Everything a row shows, in one line per row, top to bottom.
std::vector<std::string> Lines(const TUserGridModel& model)
{
    std::vector<std::string> lines;
    // Every displayed field goes into one string, including the zero flags, band, online state and
    // IPv6 count, so two models match only if all of them agree.
    for (const TUserGridRow& r : model.Rows())
        lines.push_back(r.IP + " " + r.MAC + " " + r.Name + " " + r.Device + " [" + r.CPort + "] "
                        + std::to_string(r.DL) + " " + std::to_string(r.UL) + " " + std::to_string(r.CDL) + " "
                        + std::to_string(r.CUL) + (r.CDLIsZero ? " z" : " -") + (r.CULIsZero ? "z" : "-") + " band "
                        + std::to_string(r.Band) + (r.Online ? " on" : " off") + " v6 " + std::to_string(r.IPv6.size()));
    return lines;
}

// A user row as the state file loads it, texts as they stand there.
void AppendStored(TDaten& d, const std::string& ip, const std::string& mac, const std::string& dl,
                  const std::string& macTime)
{
    // Counter and MAC time stay raw texts. This is how the steps inject rows the normal path would
    // not create, such as a damaged counter, an offline time "0" or a duplicate IP.
    TDaten::TUserRow row;
    row.IP = ip;
    row.MAC = mac;
    row.DL = dl;
    row.MACTime = macTime;
    d.AppendUser(std::move(row));
}

// Twelve users a few seconds apart, so time passing moves them across the colour
// bands and the online limit one by one.
TDaten Site()
{
    TDaten d;
    d.LocalSubnets = {"10"};
    for (int n = 0; n < 12; ++n) {
        // User n gets MAC suffix 10 + n and an add time 11·n seconds before noon, so user 11 is
        // 121 s back.
        d.AddUser("10.0.0." + std::to_string(n), "02:00:00:00:00:" + std::to_string(10 + n), "eth0", Later(Noon, -11 * n));
        // DL cycles 0, 100, 200, 300 by n % 4, giving ties from the start.
        d.UserDL.SetValue(static_cast<std::size_t>(n), (n % 4) * 100);
        // Last stamps lie 3·n seconds back, 0 to 33 s, so the 8 s and 80 s steps later cross
        // limits for only some users.
        d.UserLastTime[static_cast<std::size_t>(n)] = StampText(Later(Noon, -3 * n));
        d.UserName[static_cast<std::size_t>(n)] = n % 2 ? "Anna" : "Bert";
    }
    return d;
}
}

// The tick rebuilds only the users whose change mark, colour band or status moved, and
// goes the full way after rows came, went or moved. Whatever changes, the grid must
// show exactly what a full pass and commit on every tick shows, row for row and in the
// same order, and the statuses in the store must be the same.
TEST(UserGridSort, FedTicksShowWhatFullTicksShow)
{
    // One parsed address captured by reference. The second step hands this same address to user 7
    // after user 1 learned it.
    const TIpAddress v6 = *TIpAddress::Parse("2001:db8::7");
    struct {
        const char* Step;
        std::function<void(TDaten&, TLocalTime&, bool&, TUserGridModel&)> Change;
        // The check below reads this as whether fed.FullReplacements() must rise during the tick.
        bool Full;  // the tick must build every row (only then may the grid start afresh)
    } const steps[] = {
        {"first tick", [](TDaten&, TLocalTime&, bool&, TUserGridModel&) {}, true},
        {"nothing changes", [](TDaten&, TLocalTime&, bool&, TUserGridModel&) {}, false},
        {"a charge only, to the top", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(3, 5000); },
         false},
        {"a charge that moves nobody", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserCDL.Add(5, 10); },
         false},
        {"a charge into a tie",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) {
             // User 0 goes from 0 to 200 and ties with users 2, 6 and 10. UL changes too, which is
             // not the sort column.
             d.UserDL.Add(0, 200);
             d.UserUL.Add(0, 7);
         },
         false},
        {"a name change",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) {
             // Name written directly, then marked.
             d.UserName[2] = "Carla";
             d.MarkUser(2);
         },
         false},
        {"an announcement", [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             d.UserMACTime[4] = StampText(now);
             d.UserDevice[4] = "wlan0";
             d.MarkUser(4);
         }, false},
        {"an IPv6 address learned", [&](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) { d.LearnIPv6(1, v6, now); },
         false},
        {"the address moves to another user",
         [&](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) { d.LearnIPv6(7, v6, now); }, false},
        {"a MAC announcement of a known user",
         [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             const std::string text = "f0 10.0.0.10 f2 f3 02:00:00:00:00:20 f5 wlan9\n";
             std::int32_t count = 0;
             AccountMacAnnouncement(d, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                                    "10.0.0.254", count, now);
         },
         false},
        {"an IPv6 announcement of a known device",
         [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             // MAC suffix 12 is user 2's, so the announced address goes to an existing device.
             AccountIPv6Announcement(d, *TIpAddress::Parse("2001:db8::8"), "2001:db8::8", "02:00:00:00:00:12", "eth7",
                                     now);
         },
         false},
        {"names from the name list",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { ApplyNameList(d, "02:00:00:00:00:13||PC||Kasse 3\n"); },
         false},
        {"time passes across a band threshold",
         [](TDaten&, TLocalTime& now, bool&, TUserGridModel&) { now = Later(now, 8); }, false},
        {"time passes, users go offline",
         [](TDaten&, TLocalTime& now, bool&, TUserGridModel&) { now = Later(now, 80); }, false},
        {"a stamp written in place", [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             // Written without MarkUser, so the fed pass must notice a stamp change that carries
             // no change mark.
             d.UserLastTime[9] = StampText(now);
         }, false},
        {"sorted by name, a name changes",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel& model) {
             // The sort is changed on fed inside the step. The loop then copies fed's sort to full
             // before either pass.
             model.sort(TUserGridModel::ColName, Qt::AscendingOrder);
             d.UserName[5] = "Aaron";
             d.MarkUser(5);
         },
         false},
        {"back to DL, a charge",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel& model) {
             model.sort(TUserGridModel::ColDL, Qt::DescendingOrder);
             d.UserDL.Add(8, 1);
         },
         false},
        {"a row removal", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.RemoveUser(6); }, true},
        {"a charge after the removal", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(9, 900); },
         false},
        {"a hide-list change",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.HideIPs = {"10.0.0.3"}; }, true},
        {"a charge of a hidden user", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(3, 1); }, false},
        {"a counter kept as its hand-edited text",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserCUL.Set(1, "007"); }, false},
        {"that user charged to the top",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(1, 50'000); }, false},
        {"a hand-edited duplicate address",
         [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             AppendStored(d, "10.0.0.5", "02:00:00:00:00:99", "250", StampText(now));
         },
         false},
        {"a charge of the duplicate",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(d.UserCount() - 1, 10'000); }, false},
        {"a charge of the first of the two",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(5, 20'000); }, false},
        {"a new user", [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             // New user at DL 150, a value no other row holds at this point.
             d.AddUser("10.0.0.40", "02:00:00:00:00:40", "eth0", now);
             d.UserDL.SetValue(d.UserCount() - 1, 150);
         }, false},
        {"two new users, one hidden, and a charge", [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             d.AddUser("10.0.0.3", "02:00:00:00:00:41", "eth0", now);
             d.AddUser("10.0.0.42", "02:00:00:00:00:42", "eth0", now);
             d.UserDL.Add(0, 1);
         }, false},
        {"online only", [](TDaten&, TLocalTime&, bool& onlineOnly, TUserGridModel&) { onlineOnly = true; }, true},
        {"a charge while online only", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Add(4, 1); },
         false},
        {"a new offline user while online only",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) {
             // MAC time "0" with a large counter: an offline newcomer that online-only must not
             // show, without a full pass.
             AppendStored(d, "10.0.0.43", "02:00:00:00:00:43", "999999", "0");
         },
         false},
        {"a new online user while online only",
         [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) { d.AddUser("10.0.0.44", "02:00:00:00:00:44", "eth0", now); },
         false},
        {"a user goes offline while online only",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserMACTime[4] = "0"; }, true},
        {"all users again", [](TDaten&, TLocalTime&, bool& onlineOnly, TUserGridModel&) { onlineOnly = false; }, true},
        {"a damaged counter", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Set(2, "viel"); }, true},
        {"still damaged", [](TDaten&, TLocalTime&, bool&, TUserGridModel&) {}, true},
        {"repaired", [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Set(2, "7"); }, true},
        {"and quiet again", [](TDaten&, TLocalTime&, bool&, TUserGridModel&) {}, false},
        {"a new user with a damaged counter",
         [](TDaten& d, TLocalTime& now, bool&, TUserGridModel&) {
             // A counter damaged from the moment the row appears. This step and the repair both
             // expect a full pass.
             AppendStored(d, "10.0.0.45", "02:00:00:00:00:45", "viel", StampText(now));
         },
         true},
        {"its counter repaired",
         [](TDaten& d, TLocalTime&, bool&, TUserGridModel&) { d.UserDL.Set(d.UserCount() - 1, "70"); }, true},
        {"quiet at last", [](TDaten&, TLocalTime&, bool&, TUserGridModel&) {}, false},
    };

    TDaten d = Site();
    TLocalTime now = Noon;
    bool onlineOnly = false;
    TUserGridFeed feed;
    TUserGridModel fed;
    TUserGridModel full;
    std::vector<TUserGridRow> fullRows;
    QAbstractItemModelTester fedTester(&fed, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester fullTester(&full, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Step);
        // The step gets fed so that sort changes apply to it. The online rule and both passes run
        // after it.
        step.Change(d, now, onlineOnly, fed);
        // full copies fed's sort every tick, so Lines compares both in the same order.
        full.sort(fed.SortColumn(), fed.SortOrder());

        // The online rule runs before the display, as the collector's timer does.
        ApplyOnlineRule(d, now);
        const std::vector<std::string> statuses = d.UserStatus;
        // A rise in this counter across Show marks a full replacement in fed, which must happen
        // exactly on the steps flagged Full.
        const std::uint64_t fullPasses = fed.FullReplacements();
        const TUserRowsOutcome fedOutcome = feed.Show(d, now, onlineOnly, fed);
        EXPECT_EQ(fed.FullReplacements() != fullPasses, step.Full);

        // The reference rebuilds every row from scratch each tick with BuildUserRows and replaces
        // the whole of full.
        const TUserRowsOutcome fullOutcome = BuildUserRows(d, now, onlineOnly, fullRows);
        full.ReplaceAllRows(fullRows, fullOutcome.Shown, fullOutcome.Complete);

        EXPECT_EQ(fedOutcome.Shown, fullOutcome.Shown);
        EXPECT_EQ(fedOutcome.Complete, fullOutcome.Complete);
        EXPECT_EQ(d.UserStatus, statuses) << "neither pass writes a status";
        EXPECT_EQ(Lines(fed), Lines(full));
    }
}

// A tick tells the views only about what changed: one row's new counter is one row to
// redraw and nothing to move, and a tick in which nothing changed says nothing.
TEST(UserGridSort, FedTicksSignalOnlyWhatChanged)
{
    TDaten d = Site();
    TUserGridFeed feed;
    TUserGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The first Show fills the model before the spies exist, so the initial load is not counted.
    feed.Show(d, Noon, false, model);
    QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

    // Same data and same time as the previous Show: neither dataChanged nor layoutChanged may
    // fire.
    feed.Show(d, Noon, false, model);
    EXPECT_EQ(data.size(), 0);
    EXPECT_EQ(layout.size(), 0);

    // CDL is not the sort column (DL by default), so user 5 changes in place: one dataChanged, no
    // layout change.
    d.UserCDL.Add(5, 10);
    feed.Show(d, Noon, false, model);
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(layout.size(), 0);
    const auto from = data[0][0].value<QModelIndex>();
    const auto to = data[0][1].value<QModelIndex>();
    // The signal covers exactly one row, and it is user 5's row.
    EXPECT_EQ(from.row(), to.row());
    EXPECT_EQ(model.Rows()[static_cast<std::size_t>(from.row())].IP, "10.0.0.5");

    // The selection follows its user when the row moves.
    QItemSelectionModel selection(&model);
    // The selection holds a QModelIndex, so it can follow the row only if the model moves its
    // persistent indexes on the layout change.
    selection.select(from, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // 1,000,000 is far above every other DL, so user 5 must move to row 0.
    d.UserDL.Add(5, 1'000'000);
    feed.Show(d, Noon, false, model);
    EXPECT_EQ(layout.size(), 1);
    ASSERT_EQ(model.Rows()[0].IP, "10.0.0.5");
    const QModelIndexList selected = selection.selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 0);
}

namespace {
// The raw value a column sorts by, as the model gives it.
QVariant SortValueAt(const TUserGridModel& model, int row, int column)
{
    // SortRole gives the raw value the column sorts by, as opposed to its display text.
    return model.data(model.index(row, column), TUserGridModel::SortRole);
}
}

// Between full passes the tick swaps in single rows, rewrites some in place (limits,
// "Monat") and adds new users; the rows whose sort value moved go to their place. For
// every sortable column and both directions, the order must be the one a stable sort of
// the previous order (new users after it) gives.
TEST(UserGridSort, ChangedRowsLandWhereAFullSortPutsThem)
{
    struct {
        const char* Name;
        int Column;
    } const columns[] = {
        {"UL", TUserGridModel::ColUL},     {"DL", TUserGridModel::ColDL},       {"CUL", TUserGridModel::ColCUL},
        {"CDL", TUserGridModel::ColCDL},   {"Limit", TUserGridModel::ColLimit}, {"Monat", TUserGridModel::ColMonth},
        {"Name", TUserGridModel::ColName}, {"MAC", TUserGridModel::ColMAC},     {"IP", TUserGridModel::ColIP},
    };
    // (n * 7) % 5 gives 0, 2, 4, 1, 3 for n = 0..4 and then repeats, so 20 rows hold each value
    // four times.
    const auto value = [](int n) { return static_cast<double>((n * 7) % 5); };
    const auto make = [&](int n) {
        TUserGridRow row;
        row.IP = "10.0.0." + std::to_string(n);
        // MAC suffix 10 + (n·3) % 7 and names A..D by (n·5) % 4 give ties in the text columns too.
        // The IPs stay distinct.
        row.MAC = "02:00:00:00:00:" + std::to_string(10 + (n * 3) % 7);
        row.Name = std::string(1, static_cast<char>('A' + (n * 5) % 4));
        // All numeric columns share one value, so each sort column sees the same pattern of ties.
        row.UL = row.DL = row.CUL = row.CDL = row.LimitShare = row.Month = value(n);
        return row;
    };
    for (const auto& column : columns)
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(std::string(column.Name) + (order == Qt::AscendingOrder ? " ascending" : " descending"));
            TUserGridModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
            // The sort is set before any rows exist, so ReplaceAllRows loads them already in this
            // order.
            model.sort(column.Column, order);
            std::vector<TUserGridRow> fresh;
            for (int n = 0; n < 20; ++n)
                fresh.push_back(make(n));
            model.ReplaceAllRows(fresh, fresh.size(), true);
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(round);
                // Rows swapped in with new values (to the ends, into ties), one rewritten
                // in place, two new users.
                const std::size_t rows = model.Rows().size();
                // Positions 1, 4, middle and last: 1, 4, 10 and 19 in round 0. The count grows by
                // two each round, giving 1, 4, 11 and 21 in round 1.
                for (std::size_t r : {std::size_t{1}, std::size_t{4}, rows / 2, rows - 1}) {
                    TUserGridRow row = model.Rows()[r];
                    const int n = static_cast<int>(r) + round;
                    // When n % 3 is 0 the value is 9 - round, above every make value, so the row
                    // goes to one end. Otherwise value(n) lands in a tie. For example, r = 1 in
                    // round 0 gives n = 1 and value 2.
                    row.UL = row.DL = row.CUL = row.CDL = row.LimitShare = row.Month = n % 3 ? value(n) : 9 - round;
                    row.Name = std::string(1, static_cast<char>('A' + n % 5));
                    row.MAC = "02:00:00:00:00:" + std::to_string(10 + n % 9);
                    model.SwapInRow(r, row);
                }
                // Row 2 is changed in place to -1 + round: below every value in round 0, and tied
                // with the zeros in round 1.
                model.RewriteRow(2, [&](TUserGridRow& row) {
                    row.UL = row.DL = row.CUL = row.CDL = row.LimitShare = row.Month = -1 + round;
                    row.Name = "B";
                });
                // The rows as they now stand, the new ones after them, and a stable sort.
                std::vector<std::pair<QVariant, std::string>> expected;
                // Read after the swaps and the rewrite but before FinishRowChanges. The test takes
                // this as the previous order carrying the new values.
                for (int r = 0; r < model.rowCount(); ++r)
                    expected.emplace_back(SortValueAt(model, r, column.Column), model.Rows()[r].IP);
                for (int k = 0; k < 2; ++k) {
                    // 100 + 2·round + k gives new IPs that differ in every round and from the
                    // original 0..19.
                    TUserGridRow row = make(100 + 2 * round + k);
                    // A one-row model supplies the new row's sort key, so the expected key goes
                    // through the model's own SortRole.
                    TUserGridModel alone;
                    alone.sort(column.Column, order);
                    std::vector<TUserGridRow> one = {row};
                    alone.ReplaceAllRows(one, 1, true);
                    expected.emplace_back(SortValueAt(alone, 0, column.Column), row.IP);
                    model.AddNewUserRow(row, 1000 + 2 * round + k);
                }
                // For ascending, a goes first only if compare says Less; for descending, only if
                // it says Greater. Equal or unordered pairs give false and keep their order.
                std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
                    return QVariant::compare(a.first, b.first)
                           == (order == Qt::AscendingOrder ? QPartialOrdering::Less : QPartialOrdering::Greater);
                });
                // Only here do changed and new rows go to their places. The result must equal the
                // stable sort above, row by row.
                model.FinishRowChanges();
                std::vector<std::string> want;
                for (const auto& [key, ip] : expected)
                    want.push_back(ip);
                EXPECT_EQ(Shown(model), want);
            }
        }
}
