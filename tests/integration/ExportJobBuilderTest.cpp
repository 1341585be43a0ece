#include "TExportJobBuilder.h"

#include "Errors.h"
#include "Ports.h"
#include "TCarriedTraffic.h"
#include "TDaten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Users with download, upload with and without a MAC, ports, a hidden one, one known
// by IPv6 only, a foreign one; carried clients; routers.
TDaten Filled()
{
    TDaten d;
    d.LocalSubnets = {"192.168.1", "2001:db8"};
    d.HideIPs = {"192.168.1.13"};
    d.MySqlHost = "db";
    d.MySqlUser = "vexal";
    d.ExportDetailed = true;
    d.AddUser("192.168.1.10", "02:00:00:00:00:0a", "eth0", Noon);
    d.AddUser("192.168.1.11", "", "eth0", Noon);
    d.AddUser("192.168.1.12", "02:00:00:00:00:0c", "wlan0", Noon);
    d.AddUser("192.168.1.13", "02:00:00:00:00:0d", "eth0", Noon);
    d.AddUser("2001:db8::5", "02:00:00:00:00:0e", "eth1", Noon);
    d.AddUser("10.9.9.9", "02:00:00:00:00:0f", "eth0", Noon);
    d.UserCUL.SetValue(0, 1000);
    d.UserCDL.SetValue(0, 2000);
    d.UserCPort[0] = Ports({{443, 1500}, {53, 500}});
    d.UserCUL.SetValue(1, 70);  // upload without a MAC: not exported
    d.UserCDL.SetValue(3, 30);
    d.UserCDL.SetValue(4, 64);
    d.UserCUL.SetValue(4, 16);
    d.UserCDL.SetValue(5, 5);
    for (std::size_t i = 0; i < d.UserCount(); ++i)
        d.UserName[i] = "Client " + std::to_string(i);
    d.CarriedTraffic.Carry("192.168.1.21", "02:00:00:00:00:15", "eth1", 33, 44, {});
    d.CarriedTraffic.Carry("192.168.1.20", "02:00:00:00:00:14", "eth0", 11, 22, Ports({{80, 22}}));
    d.AddRouter("172.16.0.1", 1000, Noon);
    d.AddRouter("172.16.0.2", 2000, Noon);
    return d;
}

std::string Text(const TTrafficRow& r)
{
    return r.Device + "|" + r.MAC + "|" + r.IP + "|" + std::to_string(r.UL) + "|" + std::to_string(r.DL) + "|"
           + r.Ports.ToText() + "|" + std::to_string(r.Insert) + std::to_string(r.Carried) + "|"
           + std::to_string(r.Fold);
}

// Every value an export run writes, as text: equal texts, equal SQL rows.
std::vector<std::string> Written(const TExportJob& job)
{
    std::vector<std::string> lines{job.Host + "|" + job.User + "|" + job.Password + "|" + job.Database + "|" + job.Port
                                   + "|" + std::to_string(job.Detailed)};
    for (const TTrafficRow& r : job.Traffic)
        lines.push_back("traffic " + Text(r));
    for (const TUserSnapshotRow& u : job.Users)
        lines.push_back("akteth " + u.Name + "|" + u.IP + "|" + u.MAC + "|" + u.Status + "|"
                        + std::to_string(u.LastTraffic));
    for (const TRouterSnapshotRow& r : job.Routers)
        lines.push_back("aktrouter " + r.IP + "|" + r.Sequenz + "|" + r.LastFlow + "|" + std::to_string(r.PLoss));
    return lines;
}

// The job taken `rows` at a time, with `between` run after every step.
TExportJob Sliced(const TDaten& d, std::size_t rows, const std::function<void()>& between = {})
{
    TExportJobBuilder builder(d, Noon);
    while (true) {
        const TExportJobBuilder::TStep step = builder.Step(rows);
        EXPECT_NE(step, TExportJobBuilder::TStep::Stale);
        if (step != TExportJobBuilder::TStep::More)
            break;
        if (between)
            between();
    }
    return std::move(builder).Take();
}

// "ip mac" -> "ul/dl/ports" of the user rows, and the carried rows.
std::vector<std::string> Counters(const TDaten& d)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < d.UserCount(); ++i)
        rows.push_back(d.UserIP[i] + " " + d.UserMAC[i] + " " + d.UserCUL.Text(i) + "/" + d.UserCDL.Text(i) + "/"
                       + d.UserCPort[i].ToText());
    std::vector<std::string> carried;
    for (const TCarriedRow* row : d.CarriedTraffic.Rows())
        carried.push_back("carried " + row->IP + " " + row->MAC + " " + row->Device + " " + std::to_string(row->UL)
                          + "/" + std::to_string(row->DL) + "/" + row->Ports.ToText());
    std::sort(carried.begin(), carried.end());
    rows.insert(rows.end(), carried.begin(), carried.end());
    return rows;
}

// The quadratic form the index replaced, kept as the measure of what it must give.
void EarlierRowsByScan(std::vector<TTrafficRow>& rows, const std::vector<TTrafficRow>& earlier)
{
    for (const TTrafficRow& old : earlier) {
        auto same = [&](const TTrafficRow& row) { return old.IP == row.IP && old.MAC == row.MAC; };
        std::vector<TTrafficRow*> targets;
        if (old.Carried) {
            for (TTrafficRow& row : rows)
                if (row.Carried && same(row) && row.Device == old.Device)
                    targets.push_back(&row);
        } else {
            for (TTrafficRow& row : rows)
                if (row.Carried && same(row) && row.Fold > old.Fold)
                    targets.push_back(&row);
            std::stable_partition(targets.begin(), targets.end(),
                                  [&](const TTrafficRow* row) { return row->Device == old.Device; });
            if (targets.empty())
                for (TTrafficRow& row : rows)
                    if (!row.Carried && same(row))
                        targets.push_back(&row);
        }
        std::int64_t ul = old.UL, dl = old.DL;
        TPortList ports = old.Ports;
        for (TTrafficRow* row : targets) {
            ul -= TakeUpTo(row->UL, ul);
            dl -= TakeUpTo(row->DL, dl);
            TakePortsUpTo(row->Ports, ports);
        }
    }
}

TTrafficRow Row(const std::string& ip, const std::string& mac, const std::string& device, std::int64_t dl, bool carried,
                std::uint64_t fold, std::initializer_list<std::pair<std::int32_t, std::int64_t>> ports = {})
{
    TTrafficRow row;
    row.IP = ip;
    row.MAC = mac;
    row.Device = device;
    row.UL = dl / 2;
    row.DL = dl;
    row.Ports = Ports(ports);
    row.Insert = true;
    row.Carried = carried;
    row.Fold = fold;
    return row;
}
}

// Taken in steps of any size, the job is the one-shot job value for value, so the rows
// the export writes are the same bytes.
TEST(ExportJobBuilder, SlicedJobIsTheOneShotJob)
{
    struct TCase {
        const char* Name;
        void (*Change)(TDaten&);
    };
    const TCase cases[] = {
        {"filled", [](TDaten&) {}},
        {"packed export", [](TDaten& d) { d.ExportDetailed = false; }},
        {"kept text counter", [](TDaten& d) { d.UserCDL.Set(2, "0017"); }},
        {"no carried rows", [](TDaten& d) { d.CarriedTraffic = TCarriedTraffic(); }},
        {"carried only",
         [](TDaten& d) {
             for (std::size_t i = 0; i < d.UserCount(); ++i) {
                 d.UserCDL.SetValue(i, 0);
                 d.UserCUL.SetValue(i, 0);
             }
         }},
        {"no rows at all", [](TDaten& d) { d = TDaten(); }},
    };
    for (const TCase& c : cases) {
        TDaten d = Filled();
        c.Change(d);
        const std::vector<std::string> oneShot = Written(BuildExportJob(d, Noon));
        for (const std::size_t rows : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.Name) + ", rows a step " + std::to_string(rows));
            EXPECT_EQ(Written(Sliced(d, rows)), oneShot);
        }
    }
}

TEST(ExportJobBuilder, DamagedValueIsRaisedAsByTheOneShotJob)
{
    TDaten d = Filled();
    d.UserCDL.Set(3, "3x");
    EXPECT_THROW(BuildExportJob(d, Noon), EConvertError);
    TExportJobBuilder builder(d, Noon);
    EXPECT_THROW(
        {
            while (builder.Step(1) == TExportJobBuilder::TStep::More) { }
        },
        EConvertError);
}

// Rows that go change the places of those not taken yet: the take starts over. A fold
// while the carried rows are read does too; one after them does not (the settle finds
// the octets by the fold number).
TEST(ExportJobBuilder, RowsMovedOrFoldedMakeTheTakeStale)
{
    struct TCase {
        const char* Name;
        std::size_t StepsFirst;
        void (*Change)(TDaten&);
        bool Stale;
    };
    const auto fold = [](TDaten& d) { d.CarriedTraffic.Carry("192.168.1.50", "02:00:00:00:00:32", "eth0", 1, 2, {}); };
    const TCase cases[] = {
        {"counted", 1, [](TDaten& d) { d.UserCDL.Add(0, 10); }, false},
        {"user added", 3, [](TDaten& d) { d.AddUser("192.168.1.40", "02:00:00:00:00:28", "eth0", Noon); }, false},
        {"user removed", 3, [](TDaten& d) { d.RemoveUser(4); }, true},
        {"fold while carried rows are read", 1, fold, true},
        {"fold while users are read", 3, fold, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d = Filled();
        d.ExportEnabled = true;
        TExportJobBuilder builder(d, Noon);
        for (std::size_t i = 0; i < c.StepsFirst; ++i)
            ASSERT_EQ(builder.Step(1), TExportJobBuilder::TStep::More);
        c.Change(d);
        EXPECT_EQ(builder.Step(1) == TExportJobBuilder::TStep::Stale, c.Stale);
    }
}

// What is counted while the job is taken and while it is settled, a slice at a time,
// stays in the counters: after the settle they hold exactly what came after each row
// was taken (a store that counted the same and then settled the whole job at once),
// whatever happened to the client meanwhile (it left the table, its address came
// back with another MAC).
TEST(ExportJobBuilder, CountsBetweenSlicesAreNeitherLostNorDoubled)
{
    struct TCase {
        const char* Name;
        std::size_t Rows;  // a step, taking and settling
    };
    const TCase cases[] = {{"one row a step", 1}, {"two rows a step", 2}, {"all at once", SIZE_MAX}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d = Filled();
        d.ExportEnabled = true;
        TDaten whole = d;
        // Every user row gains 3 octets of download and one on port 443 after each step.
        const auto charge = [&] {
            for (TDaten* store : {&d, &whole})
                for (std::size_t i = 0; i < store->UserCount(); ++i) {
                    store->UserCDL.Add(i, 3);
                    store->AddUserPort(i, 443, 1);
                }
        };
        const TExportJob job = Sliced(d, c.Rows, charge);
        // Between the commit and the settle: more counting, and 192.168.1.12 leaves and
        // comes back with another MAC (its counters are carried).
        charge();
        for (TDaten* store : {&d, &whole}) {
            store->RemoveUser(store->UserIP.IndexOf("192.168.1.12"));
            store->AddUser("192.168.1.12", "02:00:00:00:00:99", "wlan0", Noon);
        }
        charge();
        const std::span<const TTrafficRow> rows(job.Traffic);
        const std::size_t slice = std::min(c.Rows, rows.size());
        for (std::size_t from = 0; from < rows.size(); from += slice) {
            TakeExportedTraffic(d, rows.subspan(from, std::min(slice, rows.size() - from)));
            charge();
        }
        TakeExportedTraffic(whole, job.Traffic);
        EXPECT_EQ(Counters(d), Counters(whole));
        // Row 0 was taken in the first step: what it has now is what came after.
        EXPECT_GT(d.UserCDL.Value(0), 0);
        EXPECT_EQ(d.UserCDL.Value(0) % 3, 0);
        EXPECT_EQ(d.CarriedTraffic.size(), 1u) << "the carried rows exported are gone, the client that left is kept";
    }
}

// The index by address and MAC takes off what the scan over every row took off.
TEST(ExportJobBuilder, EarlierRowsComeOffAsByTheScan)
{
    const std::vector<TTrafficRow> rows{
        Row("192.168.1.10", "02:0a", "eth0", 1000, false, 4, {{443, 600}, {53, 100}}),
        Row("192.168.1.11", "02:0b", "eth0", 500, false, 4),
        Row("192.168.1.11", "02:0b", "eth1", 300, true, 6, {{80, 300}}),
        Row("192.168.1.11", "02:0b", "eth0", 200, true, 5),
        Row("192.168.1.12", "02:0c", "eth0", 90, true, 2),
        Row("192.168.1.12", "02:0d", "eth0", 80, false, 4),
        Row("192.168.1.13", "02:0e", "eth0", 70, false, 4),
    };
    struct TCase {
        const char* Name;
        std::vector<TTrafficRow> Earlier;
    };
    const TCase cases[] = {
        {"same user rows", {Row("192.168.1.10", "02:0a", "eth0", 400, false, 3, {{443, 200}})}},
        {"client left since: carried rows folded later, its interface first",
         {Row("192.168.1.11", "02:0b", "eth0", 450, false, 4)}},
        {"client left before: only later folds count", {Row("192.168.1.11", "02:0b", "eth1", 600, false, 5)}},
        {"carried row of the same interface", {Row("192.168.1.12", "02:0c", "eth0", 100, true, 1)}},
        {"carried row of another interface", {Row("192.168.1.12", "02:0c", "eth1", 50, true, 1)}},
        {"another MAC on the address", {Row("192.168.1.12", "02:ff", "eth0", 50, false, 1)}},
        {"unknown client", {Row("192.168.1.99", "02:0a", "eth0", 50, false, 1)}},
        {"several, more than there is",
         {Row("192.168.1.10", "02:0a", "eth0", 5000, false, 3, {{443, 9000}}),
          Row("192.168.1.13", "02:0e", "eth0", 10, false, 3), Row("192.168.1.13", "02:0e", "eth0", 10, false, 3),
          Row("192.168.1.11", "02:0b", "eth0", 100, true, 2)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TTrafficRow> indexed = rows;
        std::vector<TTrafficRow> scanned = rows;
        TakeOffEarlierRows(indexed, c.Earlier);
        EarlierRowsByScan(scanned, c.Earlier);
        ASSERT_EQ(indexed.size(), scanned.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(Text(indexed[i]), Text(scanned[i])) << i;
    }
}
