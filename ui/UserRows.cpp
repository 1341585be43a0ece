#include "UserRows.h"

#include "TDaten.h"
#include "TStampCache.h"
#include "TextForms.h"
#include "UserAges.h"

#include <exception>
#include <memory>
#include <stdexcept>

void FillUserRow(const TDaten& d, std::size_t i, bool online, int band, TUserGridRow& row)
{
    row.UL = d.UserUL.Real(i);
    row.DL = d.UserDL.Real(i);
    row.CUL = d.UserCUL.Real(i);
    row.CDL = d.UserCDL.Real(i);
    row.CULIsZero = d.UserCUL.IsZero(i);
    row.CDLIsZero = d.UserCDL.IsZero(i);
    row.IP = d.UserIP[i];
    row.MAC = d.UserMAC.at(i);
    // Most lists are empty (kept only for the detailed export): no text to write.
    if (const TPortList& ports = d.UserCPort.at(i); ports.Empty())
        row.CPort.clear();
    else
        row.CPort = ports.ToText();
    row.Device = d.UserDevice.at(i);
    row.Name = d.UserName.at(i);
    row.Online = online;
    row.Band = band;
    // The volume limit's share comes from the collector's limits (TUserGrid::ShowLimits).
    row.LimitShare = -1;
    row.LimitMark = 0;
    row.LimitOctets = 0;
    row.LimitUse = 0;
    // So does the use of the billing period (TUserGrid::ShowPeriodUse).
    row.Month = -1;
    // The device's learned IPv6 addresses, for the count mark and the tooltip.
    row.IPv6.clear();
    for (const TUserAlias& alias : d.UserIPv6[i])
        if (!alias.Own)
            row.IPv6.push_back(alias.Address);
}

TUserRowsOutcome BuildUserRows(const TDaten& daten, const TLocalTime& now, bool onlineOnly,
                               std::vector<TUserGridRow>& rows)
{
    const TDaten& d = daten;
    TUserRowsOutcome outcome;
    // On the heap: a thread's static TLS comes out of its stack, and server threads
    // with small stacks would lose 40 kB to a table only the window thread uses.
    static thread_local const std::unique_ptr<TStampCache> cache = std::make_unique<TStampCache>();
    TStampCache& stamps = *cache;
    try {
        const std::size_t n = d.UserMAC.size();
        // The hide lists cannot change during the pass.
        const TAddressFilter& hidden = d.HiddenAddressFilter();
        for (std::size_t i = 0; i < n; ++i) {
            const int band = FlowAgeBand(StampAge(stamps.Read(d.UserLastTime.at(i)), now));
            if (i >= d.UserIP.size())
                throw std::out_of_range("UserIP");
            const std::string& ip = d.UserIP[i];
            bool visible = !hidden.Matches(ip);
            const bool online = IsOnlineStatus(d.UserStatus.at(i));
            if (onlineOnly && visible)
                visible = online;
            if (!visible)
                continue;
            if (rows.size() <= outcome.Shown)
                rows.resize(outcome.Shown + 1);
            FillUserRow(d, i, online, band, rows[outcome.Shown]);
            ++outcome.Shown;
        }
        outcome.Complete = true;
    } catch (const std::exception&) {
        outcome.Complete = false;
    }
    return outcome;
}
