#include "DeviceUse.h"

#include "DeviceList.h"
#include "StoreText.h"

#include <algorithm>

namespace {
// The traffic tables hold addresses and MACs as text: the store's bytes as they are
// when they are UTF-8 (every address and MAC in practice), else as text.
std::string AsText(const std::string& bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return bytes;
    return FromStoreText(bytes).toStdString();
}
}

bool THistoryUse::Current(const TUseMoment& at)
{
    if (Path.isEmpty())
        return false;
    if (ReadAt && ReadAt->Day == at.Day && ReadAt->Period == at.Period && ReadAt->HistoryWrites == at.HistoryWrites)
        return true;
    THistoryPeriodReader reader(Path);
    ++ReadCount;
    if (!reader.AddressUse(at.Period.First, at.Period.Last, at.Day, Booked, Marks)) {
        // Read again at the next request; until then no figures rather than old ones.
        LastError = reader.Error();
        ReadAt.reset();
        return false;
    }
    LastError.clear();
    ReadAt = at;
    return true;
}

TDeviceUse THistoryUse::Of(const TDeviceListRow& row) const
{
    TDeviceUse use;
    if (const auto booked = Booked.find({AsText(row.IP), AsText(row.MAC)}); booked != Booked.end())
        use = {booked->second.Today, booked->second.Period};
    // What the row counted beyond the totals the last write saw; a row whose totals are
    // below them was reset since, and all it holds is new.
    const std::int64_t total = row.Upload + row.Download;
    const auto mark = Marks.find({row.IP, row.MAC});
    const std::int64_t since = mark == Marks.end() ? total : total >= mark->second ? total - mark->second : total;
    use.Today += since;
    use.Month += since;
    return use;
}

std::optional<std::vector<TDeviceUse>> THistoryUse::UseOf(const std::vector<TDeviceListRow>& rows,
                                                           const TUseMoment& at)
{
    if (!Current(at))
        return std::nullopt;
    std::vector<TDeviceUse> uses;
    uses.reserve(rows.size());
    for (const TDeviceListRow& row : rows)
        uses.push_back(Of(row));
    return uses;
}

std::optional<TDeviceUse> THistoryUse::UseOf(const TDeviceListRow& row, const TUseMoment& at)
{
    if (!Current(at))
        return std::nullopt;
    return Of(row);
}
