#include "ExportJob.h"

#include "TDaten.h"
#include "TextForms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

bool UserTakesPart(const TDaten& d, std::size_t i)
{
    return !d.UserCDL.IsZero(i) || (!d.UserCUL.IsZero(i) && !d.UserMAC.at(i).empty());
}

TTrafficRow UserTrafficRow(const TDaten& d, std::size_t i)
{
    TTrafficRow row;
    row.Device = d.UserDevice.at(i);
    row.MAC = d.UserMAC[i];
    row.IP = d.UserIP[i];
    row.UL = d.UserCUL.Value(i);
    row.DL = d.UserCDL.Value(i);
    row.Ports = d.UserCPort.at(i);
    row.Insert = d.IsLocalAddress(row.IP);
    // The fold count of now: the settle finds the octets in the carried traffic should
    // the client leave before it.
    row.Fold = d.CarriedTraffic.Folds();
    return row;
}

TExportJob BuildExportJob(const TDaten& d, const TLocalTime& now)
{
    TExportJob job;
    job.Host = d.MySqlHost;
    job.User = d.MySqlUser;
    job.Password = d.MySqlPassword;
    job.Database = d.MySqlDatabase;
    job.Port = d.MySqlPort;
    job.Detailed = d.ExportDetailed;

    const std::size_t users = d.UserIP.size();
    const auto takesPart = [&d](std::size_t i) { return UserTakesPart(d, i); };
    // Sized first: a table of 262,144 rows grown row by row would be moved ~18 times
    // on the thread that counts, and its memory touched afresh each time.
    const std::vector<const TCarriedRow*> carriedRows = d.CarriedTraffic.Rows();
    std::size_t taking = carriedRows.size();
    for (std::size_t i = 0; i < users; ++i)
        taking += takesPart(i) ? 1 : 0;
    job.Traffic.reserve(taking);
    job.Users.reserve(users);
    job.Routers.reserve(d.RouterIP.size());
    for (std::size_t i = 0; i < users; ++i) {
        if (!takesPart(i))
            continue;
        job.Traffic.push_back(UserTrafficRow(d, i));
    }
    for (const TCarriedRow* carried : carriedRows) {
        TTrafficRow row;
        row.Device = carried->Device;
        row.MAC = carried->MAC;
        row.IP = carried->IP;
        row.UL = carried->UL;
        row.DL = carried->DL;
        row.Ports = carried->Ports;
        row.Insert = d.IsLocalAddress(row.IP);
        row.Carried = true;
        row.Fold = carried->LastFold;
        job.Traffic.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < users; ++i) {
        if (d.IsHiddenAddress(d.UserIP[i]))
            continue;
        job.Users.push_back({d.UserName.at(i), d.UserIP[i], d.UserMAC.at(i), d.UserStatus.at(i),
                             std::llround(StampAge(d.UserLastTime.at(i), now))});
    }
    for (std::size_t r = 0; r < d.RouterIP.size(); ++r)
        job.Routers.push_back(
            {d.RouterIP[r], d.RouterSequenz.Text(r), d.RouterTime.at(r), StrToInt64(d.RouterPLoss.at(r))});
    return job;
}

namespace {
// Counters only ever grow between exports, so the result is never negative; should
// someone have reset them meanwhile, they stay at zero rather than go below.
void TakeOff(TCounterColumn& counter, std::size_t row, std::int64_t exported)
{
    const std::int64_t now = counter.Value(row);
    counter.SetValue(row, now > exported ? now - exported : 0);
}
}

void TakeExportedTraffic(TDaten& d, std::span<const TTrafficRow> rows)
{
    for (const TTrafficRow& row : rows) {
        if (row.Carried) {
            d.CarriedTraffic.TakeOff(row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports);
            continue;
        }
        // Left the table after the run took it: the row of the table with this address
        // and MAC, if any, is a later client.
        if (d.CarriedTraffic.TakeOffFoldedSince(row.Fold, row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports))
            continue;
        const int user = d.UserIP.IndexOf(row.IP);
        if (user < 0 || d.UserMAC[user] != row.MAC)
            continue;  // removed or replaced meanwhile: its counters started afresh
        TakeOff(d.UserCUL, static_cast<std::size_t>(user), row.UL);
        TakeOff(d.UserCDL, static_cast<std::size_t>(user), row.DL);
        d.SubtractUserPorts(static_cast<std::size_t>(user), row.Ports);
    }
}

namespace {
// A client as the rows name it, viewed in place: the rows keep their addresses and MACs.
struct TClientKey {
    std::string_view IP, MAC;
    bool operator==(const TClientKey&) const = default;
};
struct TClientHash {
    std::size_t operator()(const TClientKey& key) const
    {
        const std::size_t ip = std::hash<std::string_view>{}(key.IP);
        return ip ^ (std::hash<std::string_view>{}(key.MAC) + 0x9e3779b97f4a7c15ull + (ip << 6) + (ip >> 2));
    }
};
}

void TakeOffEarlierRows(std::vector<TTrafficRow>& rows, const std::vector<TTrafficRow>& earlier)
{
    // The rows of each client (address and MAC) as a chain in their order: a run and the
    // one before it may each hold a row for every one of 262,144 users.
    constexpr std::size_t None = SIZE_MAX;
    std::unordered_map<TClientKey, std::size_t, TClientHash> first;
    first.reserve(rows.size());
    std::vector<std::size_t> next(rows.size(), None);
    for (std::size_t i = rows.size(); i-- > 0;) {
        auto [entry, added] = first.try_emplace(TClientKey{rows[i].IP, rows[i].MAC}, i);
        if (!added) {
            next[i] = entry->second;
            entry->second = i;
        }
    }
    std::vector<TTrafficRow*> targets;
    for (const TTrafficRow& old : earlier) {
        const auto client = first.find(TClientKey{old.IP, old.MAC});
        if (client == first.end())
            continue;
        const auto same = [&](auto&& take) {
            for (std::size_t i = client->second; i != None; i = next[i])
                take(rows[i]);
        };
        targets.clear();
        if (old.Carried) {
            same([&](TTrafficRow& row) {
                if (row.Carried && row.Device == old.Device)
                    targets.push_back(&row);
            });
        } else {
            // The client left the table after the earlier run took it: its octets are in
            // a carried row folded since (the interface's row first).
            same([&](TTrafficRow& row) {
                if (row.Carried && row.Fold > old.Fold)
                    targets.push_back(&row);
            });
            std::stable_partition(targets.begin(), targets.end(),
                                  [&](const TTrafficRow* row) { return row->Device == old.Device; });
            if (targets.empty())
                same([&](TTrafficRow& row) {
                    if (!row.Carried)
                        targets.push_back(&row);
                });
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
