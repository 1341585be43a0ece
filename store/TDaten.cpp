/*
 * Holds the user and router tables and everything that changes their rows. Address checks go
 * through filter caches that rebuild their prepared form whenever the public lists have changed.
 * Users leave through HandOn, which passes their totals to TotalsLeaving and their interval
 * counters to CarriedTraffic; RemoveUsersWhere then compacts all columns at once.
 * UserLayoutRevision is bumped whenever rows shift or many rows change. MacRowsStale marks the MAC
 * index for a rebuild, and NoIdleUserBefore and NoIdleRouterBefore let the idle passes be skipped
 * until a row could be due.
 */
#include "TDaten.h"

#include "Errors.h"
#include "TStateFile.h"
#include "TTableRows.h"
#include "TextForms.h"

#include <algorithm>
#include <unordered_set>

namespace {
// The online time-out (the one the IPv6 addresses expire by) in the age units of stamps.
constexpr double OnlineAgeUnits = static_cast<double>(TIPv6Aliases::TimeoutMs) * 75'000.0 / TLocalTime::MsPerDay;
}

TDaten::TDaten() = default;

bool TDaten::IsLocalAddress(std::string_view address) const
{
    // For compares the stored copies with LocalSubnets and LocalIPs on every call, so lists edited
    // in place take effect at the next check.
    return LocalFilter.For(LocalSubnets, LocalIPs).Matches(address);
}

bool TDaten::IsLocalAddress(const TIpAddress& address) const
{
    return LocalFilter.For(LocalSubnets, LocalIPs).Matches(address);
}

bool TDaten::IsHiddenAddress(std::string_view address) const
{
    return HideFilter.For(HideSubnets, HideIPs).Matches(address);
}

bool TDaten::IsHiddenAddress(const TIpAddress& address) const
{
    return HideFilter.For(HideSubnets, HideIPs).Matches(address);
}

bool TDaten::AddUser(const std::string& address, const std::string& mac, const std::string& device,
                     const TLocalTime& now)
{
    // A full table first tries an idle pass; only when that pass drops nothing (or is skipped by
    // its bound) is the client refused and counted.
    if (UserTableFull() && !DropIdleUsers(now)) {
        ++UsersRefused;
        return false;
    }
    TUserRow row;
    row.IP = address;
    row.MAC = mac;
    row.Status = "1";
    row.MACTime = StampText(now);
    row.Device = device;
    AppendUser(std::move(row));
    return true;
}

void TDaten::AppendUser(TUserRow row)
{
    ForEachUserColumn(*this, [&](auto& column, auto&& value) { TTableRows::Append(column, value(row)); });
    // The new row is the last one, so noting it keeps a fresh index fresh. A stale index is
    // rebuilt whole by the next FindMac anyway.
    if (!MacRowsStale)
        NoteMac(UserMAC.size() - 1);
}

bool TDaten::UserColumnsInStep() const
{
    bool inStep = true;
    ForEachUserColumn(*this, [&](const auto& column, auto&&) {
        // Every column must have UserCount rows; one that differs makes the whole answer false.
        inStep = inStep && TTableRows::Count(column) == UserCount();
    });
    return inStep;
}

void TDaten::RemoveUser(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= UserIP.size())
        return;
    // The counters are read before the erase, while the row is still in place.
    HandOn(static_cast<std::size_t>(index));
    EraseUserRow(static_cast<std::size_t>(index));
}

void TDaten::EraseUserRow(std::size_t row)
{
    // This erases without HandOn, so callers must have handed the row on or merged it. Later rows
    // shift down, which invalidates the MAC index.
    ++UserLayoutRevision;
    MacRowsStale = true;
    ForEachUserColumn(*this, [&](auto& column, auto&&) { TTableRows::Erase(column, row); });
}

void TDaten::HandOn(std::size_t row)
{
    // The totals hook runs even when export is off; only the interval counters depend on
    // ExportEnabled.
    if (TotalsLeaving)
        TotalsLeaving(row);
    if (!ExportEnabled)
        return;
    std::int64_t ul = 0, dl = 0;
    try {
        ul = UserCUL.Value(row);
        dl = UserCDL.Value(row);
    } catch (const EConvertError&) {
        // A damaged interval counter cannot be exported anyway; it must not keep the
        // client from leaving.
        return;
    }
    // What the export would take of it: download always, upload only with a MAC.
    const bool takesPart = dl != 0 || (ul != 0 && !UserMAC[row].empty());
    if (takesPart)
        CarriedTraffic.Carry(UserIP[row], UserMAC[row], UserDevice[row], ul, dl, UserCPort[row]);
}

void TDaten::RemoveAllUsers()
{
    for (std::size_t row = 0; row < UserIP.size(); ++row)
        HandOn(row);
    ClearUsers();
}

void TDaten::ClearUsers()
{
    ++UserLayoutRevision;
    // The rows that come next (the state file's) may give way at once.
    NoIdleUserBefore = 0;
    ForEachUserColumn(*this, [](auto& column, auto&&) { TTableRows::Clear(column); });
    MacRows.clear();
    // An empty table has an empty index, which is already correct.
    MacRowsStale = false;
}

void TDaten::RemoveUsersWhere(const std::function<bool(std::size_t)>& remove)
{
    // This is a stable compaction. When remove(row) runs, only rows below row have been
    // overwritten, so the predicate still reads row's own cells. For example, with 5 rows and rows
    // 1 and 3 removed, row 2 moves to 1, row 4 moves to 2, and KeepFirst(3) trims the columns.
    const std::size_t count = UserIP.size();
    std::size_t kept = 0;
    auto keep = [&](std::size_t row) {
        if (row != kept)
            ForEachUserColumn(*this, [&](auto& column, auto&&) { TTableRows::Move(column, kept, row); });
        ++kept;
    };
    auto finish = [&] {
        // If nothing was removed, the layout is untouched and the revision does not move.
        if (kept == count)
            return;
        ++UserLayoutRevision;
        ForEachUserColumn(*this, [&](auto& column, auto&&) { TTableRows::KeepFirst(column, kept); });
        MacRowsStale = true;
    };
    std::size_t row = 0;
    try {
        for (; row < count; ++row)
            if (!remove(row))
                keep(row);
    } catch (...) {
        // When the predicate throws, its current row and all later rows are kept. Removals already
        // made stand, the columns are trimmed, and the exception goes on.
        for (; row < count; ++row)
            keep(row);
        finish();
        throw;
    }
    finish();
}

void TDaten::RemoveUsersWithAddress(const std::vector<std::string>& addresses)
{
    // The views point into addresses, which outlive the set, and duplicates collapse.
    const std::unordered_set<std::string_view> doomed(addresses.begin(), addresses.end());
    RemoveUsersWhere([&](std::size_t row) {
        if (!doomed.contains(UserIP[row]))
            return false;
        HandOn(row);
        return true;
    });
}

void TDaten::RemoveLowTrafficUsers(std::int64_t threshold)
{
    RemoveUsersWhere([&](std::size_t row) {
        std::int64_t total = 0;
        // A damaged counter throws EConvertError from here, and RemoveUsersWhere keeps the
        // remaining rows.
        if (__builtin_add_overflow(UserDL.Value(row), UserUL.Value(row), &total))
            return false;  // beyond any threshold
        if (total >= threshold)
            return false;
        HandOn(row);
        return true;
    });
}

void TDaten::ResetUserTotals()
{
    // Rows whose interval counters are also zero now count as idle.
    NoIdleUserBefore = 0;  // rows without traffic from now on
    for (std::size_t row = 0; row < UserCounters.size(); ++row) {
        // The hook only hears of rows with something to pass on. IsZero compares the text with
        // "0", so a kept text such as "00" is reported too. Interval counters are left as they
        // are.
        if (TotalsLeaving && !(UserDL.IsZero(row) && UserUL.IsZero(row)))
            TotalsLeaving(row);
        UserDL.SetValue(row, 0);
        UserUL.SetValue(row, 0);
    }
}

void TDaten::ClearUserPorts()
{
    // Clear() would keep the capacity; these lists may have held tens of thousands of ports.
    for (TPortList& list : UserCPort)
        list = TPortList();
    // The ports shown in every row change, so the layout revision moves.
    ++UserLayoutRevision;
}

void TDaten::SetUserName(std::size_t row, std::string name)
{
    // at() throws out_of_range for a bad row before anything is changed.
    UserName.at(row) = std::move(name);
    MarkUser(row);
}

void TDaten::SetUserDevice(std::size_t row, std::string device)
{
    UserDevice.at(row) = std::move(device);
    MarkUser(row);
}

void TDaten::AnnounceUser(std::size_t row, std::string device, const TLocalTime& now)
{
    // A fresh stamp makes the row young again for the idle passes.
    UserMACTime.at(row) = StampText(now);
    SetUserDevice(row, std::move(device));
}

void TDaten::SubtractUserPorts(std::size_t row, const TPortList& taken)
{
    UserCPort.at(row).Subtract(taken);
    MarkUser(row);
}

void TDaten::ApplyConfiguration(const TConfiguration& configuration)
{
    static_cast<TConfiguration&>(*this) = configuration;
    // The port lists are dropped once the new configuration no longer keeps them.
    if (!KeepsUserPorts())
        ClearUserPorts();
}

void TDaten::ApplyFilters(TFilterLists filters)
{
    // Compared before the assignment, because afterwards both sides are equal. Only the hide lists
    // change which rows are shown.
    const bool hideChanged = filters.HideSubnets != HideSubnets || filters.HideIPs != HideIPs;
    static_cast<TFilterLists&>(*this) = std::move(filters);
    if (hideChanged)
        MarkUserLayout();
}

int TDaten::AddRouter(const std::string& address, std::int64_t sequence, const TLocalTime& now)
{
    TRouterRow row;
    row.IP = address;
    // The two totals start at zero, and both sequence columns start at the sequence that was first
    // seen.
    row.Counters = {0, 0, sequence, sequence};
    row.Time = TimeText(now);
    row.SeenMs = TIPv6Aliases::Moment(now);
    ForEachRouterColumn([&](auto& column, auto&& value) { TTableRows::Append(column, value(row)); });
    return static_cast<int>(RouterIP.size()) - 1;
}

int TDaten::RouterFor(const std::string& address, std::int64_t sequence, const TLocalTime& now)
{
    const int row = RouterIP.IndexOf(address);
    // A known router is returned without any capacity check.
    if (row >= 0)
        return row;
    if (RouterIP.size() >= MaxRouters && !DropIdleRouters(TIPv6Aliases::Moment(now))) {
        ++RoutersRefused;
        return -1;
    }
    return AddRouter(address, sequence, now);
}

void TDaten::RouterSeen(int router, const TLocalTime& now)
{
    RouterTime[router] = TimeText(now);
    // max keeps the latest moment, so a clock set back never makes a router look idle sooner.
    RouterSeenMs[router] = std::max(RouterSeenMs[router], TIPv6Aliases::Moment(now));
}

bool TDaten::DropIdleRouters(std::int64_t nowMs)
{
    if (nowMs < NoIdleRouterBefore)
        return false;
    const std::int64_t limit = nowMs - RouterIdleMs;
    std::int64_t oldestKept = nowMs;
    std::size_t kept = 0;
    for (std::size_t row = 0; row < RouterIP.size(); ++row) {
        if (RouterSeenMs[row] < limit) {
            // The held bytes of dropped rows leave the running total with them.
            FlowHeldBytes -= RouterFlow[row].HeldBytes;
            continue;
        }
        oldestKept = std::min(oldestKept, RouterSeenMs[row]);
        if (row != kept)
            ForEachRouterColumn([&](auto& column, auto&&) { TTableRows::Move(column, kept, row); });
        ++kept;
    }
    // A row kept now cannot fall idle before oldestKept + RouterIdleMs. For example, with
    // RouterIdleMs=600000 and nowMs=1000000, a row seen at 300000 goes, a row seen at 700000
    // stays, and the next pass waits until 1300000. With no rows left, the wait is one full idle
    // time from now.
    NoIdleRouterBefore = oldestKept + RouterIdleMs;
    const std::size_t dropped = RouterIP.size() - kept;
    if (dropped == 0)
        return false;
    ForEachRouterColumn([&](auto& column, auto&&) { TTableRows::KeepFirst(column, kept); });
    RoutersDropped += dropped;
    return true;
}

void TDaten::ClearPortTraffic()
{
    for (TPortList& list : RouterPortTrafficDL)
        list.Clear();
    for (TPortList& list : RouterPortTrafficUL)
        list.Clear();
}

TSaveOutcome TDaten::SaveState() const
{
    return TStateFile::Write(*this);
}

void TDaten::LoadState()
{
    TStateFile::Load(*this);
}

bool TDaten::LearnIPv6(int row, const TIpAddress& address, const TLocalTime& now)
{
    if (row < 0 || static_cast<std::size_t>(row) >= UserIPv6.size())
        return false;
    // The address may move here from another row: both rows show it changed.
    const int before = UserIPv6.UserOf(address);
    if (!UserIPv6.Learn(static_cast<std::size_t>(row), address, TIPv6Aliases::Moment(now)))
        return false;
    MarkUser(static_cast<std::size_t>(row));
    // Both row checks guard against UserOf answering for a row that no longer exists.
    if (before >= 0 && static_cast<std::size_t>(before) < UserCounters.size())
        MarkUser(static_cast<std::size_t>(before));
    return true;
}

void TDaten::ForgetIPv6(const TIpAddress& address)
{
    const int holder = UserIPv6.UserOf(address);
    UserIPv6.Forget(address);
    if (holder >= 0 && static_cast<std::size_t>(holder) < UserCounters.size())
        MarkUser(static_cast<std::size_t>(holder));
}

void TDaten::RememberIPv6(const TIpAddress& address, const std::string& mac, const TLocalTime& now)
{
    // IPv4 addresses are ignored here.
    if (!address.IsV4())
        UserIPv6.Remember(address, mac, TIPv6Aliases::Moment(now));
}

void TDaten::ForgetStaleIPv6(const TLocalTime& now)
{
    // Any number of rows may have lost addresses.
    if (UserIPv6.ForgetOlderThan(TIPv6Aliases::Moment(now) - TIPv6Aliases::TimeoutMs))
        ++UserLayoutRevision;
}

std::size_t TDaten::RemoveIdleIPv6Rows(const TLocalTime& now)
{
    if (UserIPv6.OwnCount == 0)
        return 0;
    const std::size_t before = UserIP.size();
    RemoveUsersWhere([&](std::size_t row) {
        // Only IPv6-only rows with empty port lists and all four counters at "0" qualify, and
        // their stamp must be older than the online time-out.
        if (!UserIPv6.IsIPv6Only(row) || !HoldsNoTraffic(row))
            return false;
        try {
            return StampAge(UserMACTime[row], now) > OnlineAgeUnits;
        } catch (const EConvertError&) {
            return false;  // a damaged stamp says nothing about its age: the row stays
        }
    });
    return before - UserIP.size();
}

bool TDaten::HoldsNoTraffic(std::size_t row) const
{
    // The counters are tested by text, so a cell holding a kept text such as "00" keeps the row.
    if (!UserCPort[row].Entries().empty())
        return false;
    for (const TCounterColumn* counter : {&UserDL, &UserUL, &UserCDL, &UserCUL})
        if (!counter->IsZero(row))
            return false;
    return true;
}

bool TDaten::DropIdleUsers(const TLocalTime& now)
{
    const std::int64_t nowMs = TIPv6Aliases::Moment(now);
    // A clock set back makes every bound worked out before meaningless.
    if (nowMs < NoIdleUserBefore && nowMs >= LastIdleUserPass)
        return false;
    LastIdleUserPass = nowMs;
    // The earliest a row kept now may give way: announcements only make a row younger
    // and traffic keeps it, so no row can be due before that. Rows whose interval
    // counters an export empties later are found by the next pass, one time-out on.
    double soonest = OnlineAgeUnits;
    const std::size_t before = UserIP.size();
    RemoveUsersWhere([&](std::size_t row) {
        if (!HoldsNoTraffic(row))
            return false;
        double age = 0;
        try {
            age = StampAge(UserMACTime[row], now);
        } catch (const EConvertError&) {
            return false;  // a damaged stamp says nothing about its age: the row stays
        }
        if (age <= OnlineAgeUnits) {
            // Each idle row that is still young brings the bound down to its own remaining time.
            // Rows with traffic do not count toward the bound.
            soonest = std::min(soonest, OnlineAgeUnits - age);
            return false;
        }
        HandOn(row);
        return true;
    });
    // This converts back to milliseconds. The +1 takes the next pass just past the time-out,
    // because a row whose age equals OnlineAgeUnits is kept. IdleUserPassGapMs keeps passes apart
    // however soon a row is due.
    const auto soonestMs = static_cast<std::int64_t>(soonest * TLocalTime::MsPerDay / 75'000.0) + 1;
    NoIdleUserBefore = nowMs + std::max(soonestMs, IdleUserPassGapMs);
    const std::size_t dropped = before - UserIP.size();
    UsersDropped += dropped;
    return dropped > 0;
}

void TDaten::NoteMac(std::size_t row) const
{
    TMacRows& rows = MacRows[UserMAC[row]];
    // Only the first row of each MAC and kind is recorded; a rebuild runs in row order, so that is
    // the lowest row.
    int& first = UserIPv6.IsIPv6Only(row) ? rows.IPv6Row : rows.IPv4Row;
    if (first < 0)
        first = static_cast<int>(row);
}

const TDaten::TMacRows* TDaten::FindMac(const std::string& mac) const
{
    auto valid = [&](int row, bool ipv6Only) {
        // A slot is valid when it is empty (-1), or when its row still exists, holds this MAC and
        // is of the same kind.
        return row < 0
            || (static_cast<std::size_t>(row) < UserMAC.size() && UserMAC[row] == mac
                && UserIPv6.IsIPv6Only(static_cast<std::size_t>(row)) == ipv6Only);
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first attempt trusts a fresh index. When an entry fails validation, the second
        // attempt rebuilds the index and looks again.
        if (MacRowsStale || attempt == 1) {
            MacRows.clear();
            for (std::size_t row = 0; row < UserMAC.size(); ++row)
                NoteMac(row);
            MacRowsStale = false;
        }
        const auto found = MacRows.find(mac);
        if (found == MacRows.end())
            return nullptr;
        if (valid(found->second.IPv4Row, false) && valid(found->second.IPv6Row, true))
            return &found->second;
    }
    return nullptr;
}

int TDaten::UserOfMac(const std::string& mac) const
{
    const TMacRows* rows = FindMac(mac);
    if (!rows)
        return -1;
    // The IPv4 row wins whenever both exist.
    return rows->IPv4Row >= 0 ? rows->IPv4Row : rows->IPv6Row;
}

void TDaten::MergeInto(int row, int other)
{
    // Everything is worked out first, so a damaged counter (EConvertError) or an
    // overflow (ERangeError) leaves both rows as they were.
    std::string dl = UserDL.Text(row), ul = UserUL.Text(row), cdl = UserCDL.Text(row), cul = UserCUL.Text(row);
    AddToCounter(dl, UserDL.Value(other));
    AddToCounter(ul, UserUL.Value(other));
    AddToCounter(cdl, UserCDL.Value(other));
    AddToCounter(cul, UserCUL.Value(other));
    TPortList ports = UserCPort[row];
    for (const TPortEntry& entry : UserCPort[other].Entries())
        ports.Add(entry.Port, entry.Octets);
    // StrToFloat may throw too. Like every step before it, this runs before anything is written,
    // so both rows stay whole.
    const bool laterFlow = StrToFloat(UserLastTime[other]) > StrToFloat(UserLastTime[row]);

    UserDL.Set(row, dl);
    UserUL.Set(row, ul);
    UserCDL.Set(row, cdl);
    UserCUL.Set(row, cul);
    UserCPort[row] = std::move(ports);
    if (laterFlow)
        UserLastTime[row] = UserLastTime[other];
    // The merged row takes the other name only when it has none of its own ("-"). Row other is
    // left as it was; the caller erases it.
    if (UserName[row] == "-")
        UserName[row] = UserName[other];
    MarkUser(static_cast<std::size_t>(row));
}

int TDaten::JoinDevice(int row, const TLocalTime& now)
{
    if (row < 0 || static_cast<std::size_t>(row) >= UserIP.size())
        return row;
    const std::string mac = UserMAC[row];
    const std::int64_t moment = TIPv6Aliases::Moment(now);
    if (!UserIPv6.IsIPv6Only(static_cast<std::size_t>(row))) {
        // The device was counted by its IPv6 address until its IPv4 address was
        // announced: from now on it is one row, keyed by the IPv4 address.
        while (UserIPv6.OwnCount > 0) {
            const TMacRows* rows = FindMac(mac);
            if (!rows || rows->IPv6Row < 0 || rows->IPv6Row == row)
                break;
            const int other = rows->IPv6Row;
            MergeInto(row, other);
            const auto from = static_cast<std::size_t>(other);
            std::vector<std::pair<TIpAddress, std::int64_t>> addresses;
            for (std::size_t pos = 0; pos < UserIPv6[from].size(); ++pos)
                addresses.emplace_back(UserIPv6[from][pos].Address,
                                       UserIPv6[from][pos].Own ? moment : UserIPv6.LastSeen(from, pos));
            EraseUserRow(from);
            // Erasing a lower row shifts this one down, for example from 5 to 4 when row 2 goes.
            // Callers must use the returned index.
            if (other < row)
                --row;
            for (const auto& [address, seen] : addresses)
                UserIPv6.Learn(static_cast<std::size_t>(row), address, seen);
        }
    }
    // Addresses for this MAC that TakePending hands back are learned on the device's row.
    for (const auto& [address, seen] : UserIPv6.TakePending(mac))
        UserIPv6.Learn(static_cast<std::size_t>(row), address, seen);
    ++UserLayoutRevision;
    return row;
}
