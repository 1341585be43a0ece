#include "TUserMirror.h"

#include "Errors.h"
#include "TDaten.h"
#include "TextForms.h"

#include <algorithm>

std::string TUserMirror::TRow::DLForm() const
{
    return Kept ? DLText : IntToStr(DL);
}

std::string TUserMirror::TRow::ULForm() const
{
    return Kept ? ULText : IntToStr(UL);
}

void TUserMirror::Copy(const TDaten& d, std::size_t k, TRow& r)
{
    r.IP = d.UserIP[k];
    r.MAC = d.UserMAC[k];
    r.LastTime = d.UserLastTime[k];
    r.Name = d.UserName[k];
    r.Device = d.UserDevice[k];
    r.Online = d.UserStatus[k] == "1";
    r.Kept = !d.UserCountersAreNumbers(k);
    if (!r.Kept) {
        r.DL = d.UserDL.Value(k);
        r.UL = d.UserUL.Value(k);
        r.Numbers = true;
        r.DLText.clear();
        r.ULText.clear();
    } else {
        // Only a hand-edited file makes such rows: their texts travel as they are, and a
        // reader that needs the numbers leaves the row out, as it would on the store.
        r.DLText = d.UserDL.Text(k);
        r.ULText = d.UserUL.Text(k);
        try {
            r.UL = d.UserUL.Value(k);
            r.DL = d.UserDL.Value(k);
            r.Numbers = true;
        } catch (const EConvertError&) {
            r.Numbers = false;
        }
    }
    r.IPv6.clear();
    for (const TUserAlias& alias : d.UserIPv6[k])
        r.IPv6.push_back(alias.Address);
    r.Mark = d.UserMark(k);
    r.Copied = true;
}

void TUserMirror::Compare(const TDaten& d, std::size_t k, TRow& r)
{
    if (r.LastTime != d.UserLastTime[k])
        r.LastTime = d.UserLastTime[k];
    const bool online = d.UserStatus[k] == "1";
    r.Online = online;
    const std::vector<TUserAlias>& aliases = d.UserIPv6[k];
    const bool same =
        std::equal(aliases.begin(), aliases.end(), r.IPv6.begin(), r.IPv6.end(),
                   [](const TUserAlias& alias, const TIpAddress& address) { return alias.Address == address; });
    if (!same) {
        r.IPv6.clear();
        for (const TUserAlias& alias : aliases)
            r.IPv6.push_back(alias.Address);
    }
}

bool TUserMirror::Step(const TDaten& d, std::size_t maxRows, std::chrono::nanoseconds maxTime)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::size_t count = d.UserCount();
    // Rows that went or moved: what the copy holds at an index may be another row now.
    // Rows only appended leave the layout, and the copy takes them on by the count.
    if (!Passing || d.UserLayout() != PassLayout) {
        const bool moved = !Valid || d.UserLayout() != Layout || count < Table.size();
        Passing = true;
        Full = moved;
        PassLayout = d.UserLayout();
        Next = 0;
        if (moved)
            Valid = false;
    }
    if (Next > count) {  // rows went without a new layout: no store operation does that
        Full = true;
        Valid = false;
        Next = 0;
    }
    // The clock is read now and then: a read costs more than a row that did not change.
    auto timeIsUp = [&, rows = std::size_t(0)]() mutable {
        return ++rows % 256 == 0 && Clock::now() - start >= maxTime;
    };
    const std::size_t end = count - Next > maxRows ? Next + maxRows : count;
    for (std::size_t k = Next; k < end; ++k) {
        if (timeIsUp()) {
            Next = k;
            return false;
        }
        if (k == Table.size())
            Table.emplace_back();
        TRow& row = Table[k];
        if (Full || !row.Copied || row.Mark != d.UserMark(k))
            Copy(d, k, row);
        else
            Compare(d, k, row);
    }
    Next = end;
    if (Next < count)
        return false;
    while (Table.size() > count) {
        if (timeIsUp())
            return false;
        Table.pop_back();
    }
    Passing = false;
    Valid = true;
    Layout = PassLayout;
    return true;
}

void TUserMirror::Refresh(const TDaten& daten)
{
    while (!Step(daten)) { }
}
