#include "TDeviceLimits.h"

#include "Errors.h"
#include "LimitCrossing.h"
#include "StoreText.h"
#include "TDaten.h"

#include <algorithm>
#include <set>

namespace {
// "-" is the store's mark for a device the name list has not named.
std::string NameOrNone(const std::string& name)
{
    return name == "-" ? std::string() : name;
}
}

std::string TLimitEvent::IPsText() const
{
    std::string text;
    for (const std::string& ip : IPs) {
        if (!text.empty())
            text += ' ';
        text += ip;
    }
    return text;
}

TDeviceLimits::TDeviceLimits(const TDaten& daten, QObject* parent) : QObject(parent), Daten(daten) {}

void TDeviceLimits::Load()
{
    File = TLimitFile::Load(FilePath);
    // One line however long the file: a status line per fault buried the rest at
    // every start.
    if (const std::string summary = File.Summary(); !summary.empty())
        emit StatusText(QString::fromStdString(summary));
    Use.clear();
    Base.clear();
    AddressUse.clear();
    BaseRead = HistoryPath.isEmpty();
    HavePeriod = false;
}

void TDeviceLimits::Save()
{
    if (!File.Save(FilePath))
        emit StatusText(QStringLiteral("%1 konnte nicht gespeichert werden").arg(QString::fromStdString(FilePath)));
}

bool TDeviceLimits::SetLimit(const std::string& mac, std::int64_t octets, const TLocalTime& now)
{
    if (octets <= 0) {
        if (File.Limits.erase(mac) == 0)
            return true;
    } else {
        if (File.Limits.size() >= TLimitFile::MaxLimits && File.Limits.count(mac) == 0)
            return false;
        File.Limits[mac] = TDeviceLimit{octets};
    }
    Use.erase(mac);
    // A limit set anew says its marks again; one removed has none.
    std::erase_if(ToldTimes, [&](const auto& entry) { return entry.first.first == mac; });
    Save();
    // The new device's bookings are read before it is checked.
    if (!HistoryPath.isEmpty())
        Refresh(now);
    Check(now);
    return true;
}

std::optional<TDeviceLimits::TState> TDeviceLimits::StateOf(const std::string& mac) const
{
    const auto limit = File.Limits.find(mac);
    if (limit == File.Limits.end())
        return std::nullopt;
    const auto use = Use.find(mac);
    return TState{limit->second.Octets, use == Use.end() ? 0 : use->second};
}

std::optional<TLocalTime> TDeviceLimits::ToldAt(const std::string& mac, int mark) const
{
    const auto told = ToldTimes.find({mac, mark});
    if (told == ToldTimes.end() || !HavePeriod || !Period.Contains(told->second.Day))
        return std::nullopt;
    return told->second;
}

std::string TDeviceLimits::NameOf(const std::string& mac) const
{
    for (std::size_t row = 0; row < Daten.UserCount(); ++row)
        if (Daten.UserMAC.at(row) == mac)
            return NameOrNone(Daten.UserName.at(row));
    return {};
}

std::map<std::string, std::string> TDeviceLimits::Names() const
{
    std::map<std::string, std::string> names;
    if (File.Limits.empty())
        return names;
    for (std::size_t row = 0; row < Daten.UserCount(); ++row)
        if (const std::string& mac = Daten.UserMAC.at(row); File.Limits.count(mac) > 0)
            names.try_emplace(mac, NameOrNone(Daten.UserName.at(row)));
    return names;
}

void TDeviceLimits::StartPeriod(const TLocalTime& now)
{
    Period = BillingPeriodOf(BillingDay, now.Day);
    HavePeriod = true;
    Use.clear();
    Base.clear();
    AddressUse.clear();
    // The bookings of the period before are no base for this one: read anew first.
    if (!HistoryPath.isEmpty())
        BaseRead = false;
}

void TDeviceLimits::Refresh(const TLocalTime& now)
{
    if (HistoryPath.isEmpty() || File.Limits.empty()) {
        BaseRead = true;
        return;
    }
    if (!HavePeriod || !Period.Contains(now.Day) || BillingPeriodOf(BillingDay, now.Day) != Period)
        StartPeriod(now);
    std::set<std::string> macs;
    for (const auto& entry : File.Limits)
        macs.insert(entry.first);
    std::map<std::string, THistoryPeriodUse> read;
    THistoryPeriodReader reader(HistoryPath);
    if (!reader.PeriodUse(macs, Period.First, Period.Last, read)) {
        // Said once while it stays so; the last bookings read stay in use.
        if (reader.Error() != LastReadError)
            emit StatusText(QStringLiteral("Volumenlimits: Verlauf nicht lesbar: %1").arg(reader.Error()));
        LastReadError = reader.Error();
        return;
    }
    LastReadError.clear();
    Base = std::move(read);
    BaseRead = !MarksTaken || MarksTaken->Day >= Period.First;
}

void TDeviceLimits::Refresh(const TLocalTime& now, const TLocalTime& marksTaken)
{
    MarksTaken = marksTaken;
    Refresh(now);
}

void TDeviceLimits::Check(const TLocalTime& now)
{
    if (File.Limits.empty() || !BaseRead)
        return;
    if (!HavePeriod || BillingPeriodOf(BillingDay, now.Day) != Period) {
        StartPeriod(now);
        if (!HistoryPath.isEmpty()) {
            Refresh(now);
            if (!BaseRead)
                return;
        }
    }
    std::map<std::string, std::int64_t> counted;
    std::map<std::string, std::size_t> firstRow;
    // Per MAC: its addresses in table order, and the row that counted most since the
    // last check (the first such row on a tie).
    struct TAddresses {
        std::vector<std::string> All;
        std::size_t Busiest = 0;
        std::int64_t Grown = 0;
    };
    std::map<std::string, TAddresses> addresses;
    std::map<std::string, std::map<std::string, std::int64_t>> addressUse;
    for (std::size_t row = 0; row < Daten.UserCount(); ++row) {
        const std::string& mac = Daten.UserMAC.at(row);
        if (File.Limits.count(mac) == 0)
            continue;
        std::int64_t total = 0;
        try {
            total = Daten.UserUL.Value(row) + Daten.UserDL.Value(row);
        } catch (const EConvertError&) {
            continue;  // a damaged total is reported where it is shown
        }
        THistoryPeriodUse& base = Base[mac];
        const std::string& ip = Daten.UserIP[row];
        auto mark = base.Marks.find(ip);
        if (mark == base.Marks.end() && HistoryPath.isEmpty())
            mark = base.Marks.emplace(ip, total).first;  // without a history: counted from now on
        const std::int64_t since = mark == base.Marks.end() ? total : total >= mark->second ? total - mark->second : total;
        counted[mac] += since;
        firstRow.try_emplace(mac, row);
        // By the row's total, which a history write leaves as it is (unlike `since`);
        // an address not seen at the last check by what it counted in the period.
        const auto before = AddressUse.find(mac);
        std::int64_t grown = since;
        if (before != AddressUse.end())
            if (const auto last = before->second.find(ip); last != before->second.end())
                grown = total - last->second;
        addressUse[mac][ip] = total;
        TAddresses& device = addresses[mac];
        if (device.All.empty() || grown > device.Grown) {
            device.Busiest = row;
            device.Grown = grown;
        }
        if (std::find(device.All.begin(), device.All.end(), ip) == device.All.end())
            device.All.push_back(ip);
    }
    AddressUse = std::move(addressUse);
    bool changed = false;
    for (auto& [mac, limit] : File.Limits) {
        const auto base = Base.find(mac);
        const std::int64_t periodUse = (base == Base.end() ? 0 : base->second.Booked) + counted[mac];
        // Never down within the period: a row that left waits in the history's queue
        // until its next write, and the use must not dip meanwhile.
        std::int64_t& use = Use[mac];
        use = std::max(use, periodUse);
        bool saidNow = false;
        for (const int mark : LimitCrossings(limit, use, Period, saidNow)) {
            TLimitEvent event;
            event.MAC = mac;
            if (const auto row = firstRow.find(mac); row != firstRow.end()) {
                const TAddresses& device = addresses[mac];
                event.IP = Daten.UserIP[device.Busiest];
                event.IPs = device.All;
                event.Name = NameOrNone(Daten.UserName.at(row->second));
            }
            event.Limit = limit.Octets;
            event.Use = use;
            event.Mark = mark;
            event.Period = Period;
            ++TellCount[{mac, mark}];
            ToldTimes[{mac, mark}] = now;
            emit Crossed(event);
        }
        changed = changed || saidNow;
    }
    if (changed)
        Save();
}
