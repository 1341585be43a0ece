#include "DeviceUse.h"

#include "DeviceList.h"
#include "StoreText.h"

#include <algorithm>
#include <functional>
#include <map>

namespace {
// The traffic tables hold addresses and MACs as text: the store's bytes as they are when
// they are valid UTF-8 (every address and MAC in practice), else as the text shown.
bool IsText(const std::string& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })
           || FromStoreText(bytes).toStdString() == bytes;
}
}

std::size_t THistoryUse::TKeyHash::operator()(const TKeyView& key) const
{
    const std::hash<std::string_view> hash;
    return hash(key.IP) * 31 + hash(key.MAC);
}

bool THistoryUse::Refresh(const TUseMoment& at)
{
    if (Path.isEmpty())
        return false;
    std::lock_guard lock(Mutex);
    if (ReadAt && ReadAt->Day == at.Day && ReadAt->Period == at.Period && ReadAt->HistoryWrites == at.HistoryWrites)
        return false;
    THistoryPeriodReader reader(Path);
    ++ReadCount;
    std::map<THistoryPeriodReader::TAddressKey, THistoryPeriodReader::TBooked> booked;
    std::map<THistoryPeriodReader::TAddressKey, std::int64_t> marks;
    Entries.clear();
    if (!reader.AddressUse(at.Period.First, at.Period.Last, at.Day, booked, marks)) {
        // Read again at the next request; until then no figures rather than old ones.
        LastError = reader.Error();
        ReadAt.reset();
        return true;
    }
    Entries.reserve(std::max(booked.size(), marks.size()));
    for (auto& [key, sums] : booked)
        Entries[key].Booked = sums;
    for (auto& [key, mark] : marks)
        Entries[key].Mark = mark;
    LastError.clear();
    ReadAt = at;
    return true;
}

TDeviceUse THistoryUse::Of(const TDeviceListRow& row) const
{
    const auto entry = Entries.find(TKeyView{row.IP, row.MAC});
    const TEntry* bytes = entry == Entries.end() ? nullptr : &entry->second;
    const TEntry* text = bytes;
    if (!IsText(row.IP) || !IsText(row.MAC)) {
        const THistoryPeriodReader::TAddressKey shown{FromStoreText(row.IP).toStdString(),
                                                      FromStoreText(row.MAC).toStdString()};
        const auto found = Entries.find(shown);
        text = found == Entries.end() ? nullptr : &found->second;
    }
    TDeviceUse use;
    if (text)
        use = {text->Booked.Today, text->Booked.Period};
    // What the row counted beyond the totals the last write saw; a row whose totals are
    // below them was reset since, and all it holds is new.
    const std::int64_t total = row.Upload + row.Download;
    const std::int64_t since = !bytes || !bytes->Mark ? total : total >= *bytes->Mark ? total - *bytes->Mark : total;
    use.Today += since;
    use.Month += since;
    return use;
}

std::optional<std::vector<TDeviceUse>> THistoryUse::UseOf(const std::vector<TDeviceListRow>& rows) const
{
    std::lock_guard lock(Mutex);
    if (Path.isEmpty() || !ReadAt)
        return std::nullopt;
    std::vector<TDeviceUse> uses;
    uses.reserve(rows.size());
    for (const TDeviceListRow& row : rows)
        uses.push_back(Of(row));
    return uses;
}

std::optional<TDeviceUse> THistoryUse::UseOf(const TDeviceListRow& row) const
{
    std::lock_guard lock(Mutex);
    if (Path.isEmpty() || !ReadAt)
        return std::nullopt;
    return Of(row);
}

std::uint64_t THistoryUse::Reads() const
{
    std::lock_guard lock(Mutex);
    return ReadCount;
}

QString THistoryUse::Error() const
{
    std::lock_guard lock(Mutex);
    return LastError;
}
