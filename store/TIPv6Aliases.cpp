/*
 * Maps IPv6 addresses to user rows. Rows holds, for each user row, its own address and the
 * addresses learned for it, each with a time. Slots is an open-addressing index over all of these,
 * rebuilt lazily while IndexStale is set. A slot keeps the address's low 64 bits, and its Word
 * holds the row, a reference-counted number for the high 64 bits and the last-seen time as an
 * offset from Base, where 0 means the entry's SeenKept holds the time. Calls that renumber rows go
 * through MarkStale. Addresses not yet tied to a row wait in Pending, indexed by MAC and by age.
 */
#include "TIPv6Aliases.h"

#include <algorithm>
#include <cstring>

// Slots.size() means not found. Every indexed address counts its prefix, so an address whose high
// half has no prefix number cannot be indexed, and no probe is needed.
std::size_t TIPv6Aliases::FindSlot(const TIpAddress::TBytes& key) const
{
    if (IndexStale)
        Rebuild();
    if (Slots.empty())
        return Slots.size();
    const std::uint32_t prefix = PrefixNumber(Half(key, 0));
    if (prefix == NoPrefix)
        return Slots.size();
    return ProbeFrom(Home(key), Half(key, 8), prefix);
}

// A linear search of the row's list, returning the list size when the key is absent; learned
// addresses are capped per row.
std::size_t TIPv6Aliases::PosOf(std::size_t row, const TIpAddress::TBytes& key) const
{
    const std::vector<TUserAlias>& list = Rows[row];
    for (std::size_t pos = 0; pos < list.size(); ++pos)
        if (list[pos].Address.Bytes() == key)
            return pos;
    return list.size();
}

// Each indexed address holds one count on the number of its high half. A freed number is reused
// before the vector grows, so churn through prefixes does not grow Prefixes.
std::uint32_t TIPv6Aliases::CountPrefix(std::uint64_t prefix) const
{
    std::uint32_t number = PrefixNumber(prefix);
    if (number != NoPrefix) {
        ++Prefixes[number].Count;
        return number;
    }
    if (!FreePrefixes.empty()) {
        number = FreePrefixes.back();
        FreePrefixes.pop_back();
        Prefixes[number] = {prefix, 1};
    } else {
        number = static_cast<std::uint32_t>(Prefixes.size());
        Prefixes.push_back({prefix, 1});
    }
    PrefixNumbers.emplace(prefix, number);
    return number;
}

// At a count of 0 the prefix is unmapped and its number freed; the old Prefixes entry is
// overwritten when the number is reused.
void TIPv6Aliases::UncountPrefix(std::uint32_t number) const
{
    TPrefixCount& counted = Prefixes[number];
    if (--counted.Count != 0)
        return;
    PrefixNumbers.erase(counted.Prefix);
    FreePrefixes.push_back(number);
}

// Returns -1 when the address is not indexed.
int TIPv6Aliases::UserOf(const TIpAddress& address) const
{
    const std::size_t slot = Find(address);
    return slot == Slots.size() ? -1 : RowOf(Slots[slot]);
}

int TIPv6Aliases::See(const TIpAddress& address, std::int64_t moment)
{
    const std::size_t slot = Find(address);
    if (slot == Slots.size())
        return -1;
    Refresh(slot, moment);
    return RowOf(Slots[slot]);
}

void TIPv6Aliases::RefreshFar(std::size_t slot, std::int64_t moment)
{
    // A moment after Base moves Base forward first, after which the normal refresh can hold it as
    // an offset.
    if (moment > Base) {
        Rebase(moment);
        Refresh(slot, moment);
        return;
    }
    // At or before Base: later than the slot's time only while the entry holds it.
    TSlot& entry = Slots[slot];
    // A nonzero offset means the slot holds a time after Base, which is already later than this
    // moment, so nothing changes.
    if ((entry.Word & SeenMask) != 0)
        return;
    const auto row = static_cast<std::size_t>(RowOf(entry));
    TUserAlias& alias = Rows[row][PosOf(row, KeyOf(entry))];
    alias.SeenKept = std::max(alias.SeenKept, moment);
}

// Times still after the new base are re-expressed as offsets from it, and older ones move into
// their entry's SeenKept while the slot's offset becomes 0. Example with a reach of 200: moment
// 1000 gives base 900, a slot seen at 950 gets offset 50, and one seen at 880 hands 880 to its
// entry.
void TIPv6Aliases::Rebase(std::int64_t moment)
{
    // Half the reach before the moment, so the moments after it need no rebase for hours.
    const std::int64_t base = moment - static_cast<std::int64_t>(MaxSeenOffset / 2);
    for (TSlot& slot : Slots) {
        if (!Occupied(slot) || (slot.Word & SeenMask) == 0)
            continue;
        // The addition is unsigned, so a Base near INT64_MIN does not overflow a signed sum.
        const std::int64_t seen = static_cast<std::int64_t>(static_cast<std::uint64_t>(Base) + (slot.Word & SeenMask));
        std::uint64_t offset = 0;
        if (seen > base) {
            offset = static_cast<std::uint64_t>(seen - base);
        } else {
            const auto row = static_cast<std::size_t>(RowOf(slot));
            Rows[row][PosOf(row, KeyOf(slot))].SeenKept = seen;
        }
        slot.Word = (slot.Word & ~SeenMask) | offset;
    }
    Base = base;
}

std::int64_t TIPv6Aliases::LastSeen(std::size_t row, std::size_t pos) const
{
    const TUserAlias& alias = Rows[row][pos];
    // While the index is stale the entries hold every time, because MarkStale handed them back.
    if (IndexStale)
        return alias.SeenKept;
    const std::size_t slot = FindSlot(alias.Address.Bytes());
    // Not indexed at all, or the second of an address in two rows: the entry keeps it.
    if (slot == Slots.size() || RowOf(Slots[slot]) != static_cast<int>(row) || PosOf(row, alias.Address.Bytes()) != pos)
        return alias.SeenKept;
    return SeenIn(Slots[slot], alias);
}

bool TIPv6Aliases::Locate(const TIpAddress& address, int& row, std::size_t& pos) const
{
    const std::size_t slot = Find(address);
    if (slot == Slots.size())
        return false;
    row = RowOf(Slots[slot]);
    pos = PosOf(static_cast<std::size_t>(row), address.Bytes());
    return true;
}

void TIPv6Aliases::Insert(const TIpAddress::TBytes& key, std::size_t row, std::int64_t seen)
{
    // A time beyond the offset's reach from Base moves Base first. A time at or before Base is
    // stored as offset 0, so only the entry's SeenKept holds it.
    if (seen > Base && static_cast<std::uint64_t>(seen) - static_cast<std::uint64_t>(Base) > MaxSeenOffset)
        Rebase(seen);
    InsertSlot(key, row,
               seen > Base ? static_cast<std::uint64_t>(seen) - static_cast<std::uint64_t>(Base) : std::uint64_t{0});
}

// Needs a free slot to exist, which callers keep by holding the table at most half full.
void TIPv6Aliases::InsertSlot(const TIpAddress::TBytes& key, std::size_t row, std::uint64_t offset) const
{
    const std::uint64_t low = Half(key, 8);
    std::uint32_t prefix = PrefixNumber(Half(key, 0));
    const std::uint64_t tag = (static_cast<std::uint64_t>(prefix) + 1) << SeenBits;
    for (std::size_t slot = Home(key);; slot = (slot + 1) & (Slots.size() - 1)) {
        TSlot& entry = Slots[slot];
        if (!Occupied(entry)) {
            prefix = CountPrefix(Half(key, 0));
            entry = {low, MakeWord(row, prefix, offset)};
            return;
        }
        // A key already indexed, with the same low half and prefix number, is not added twice.
        if (prefix != NoPrefix && entry.Low == low && (entry.Word & PrefixMask) == tag)
            return;  // an address in two rows (possible only from a state file): the first wins
    }
}

void TIPv6Aliases::Rebuild() const
{
    // At most half full keeps probe runs short.
    std::size_t capacity = 16;
    // Example: 20 addresses need 40 slots, so the capacity goes 16, 32, 64.
    while (capacity < Total * 2)
        capacity *= 2;
    Slots.assign(capacity, TSlot{});
    Prefixes.clear();
    FreePrefixes.clear();
    PrefixNumbers.clear();
    // Base half the offset's reach before the latest time: the slots take the recent
    // times and the flows of the next hours without a rebase; older times stay with the
    // entries (an empty slot time).
    std::int64_t latest = INT64_MIN;
    for (const std::vector<TUserAlias>& list : Rows)
        for (const TUserAlias& alias : list)
            latest = std::max(latest, alias.SeenKept);
    constexpr auto halfReach = static_cast<std::int64_t>(MaxSeenOffset / 2);
    // Clamped so that latest - halfReach cannot underflow; with no addresses latest stays
    // INT64_MIN, and so does Base.
    Base = latest < INT64_MIN + halfReach ? INT64_MIN : latest - halfReach;
    for (std::size_t row = 0; row < Rows.size(); ++row)
        for (const TUserAlias& alias : Rows[row])
            InsertSlot(alias.Address.Bytes(), row,
                       alias.SeenKept > Base
                           ? static_cast<std::uint64_t>(alias.SeenKept) - static_cast<std::uint64_t>(Base)
                           : std::uint64_t{0});
    IndexStale = false;
}

// Copies each slot time into its entry so that no time is lost when the slots are dropped. A stale
// index means the entries already hold the times.
void TIPv6Aliases::HandBackSeen()
{
    if (IndexStale)
        return;
    for (const TSlot& slot : Slots)
        if (Occupied(slot) && (slot.Word & SeenMask) != 0) {
            const auto row = static_cast<std::size_t>(RowOf(slot));
            TUserAlias& alias = Rows[row][PosOf(row, KeyOf(slot))];
            alias.SeenKept = SeenIn(slot, alias);
        }
}

void TIPv6Aliases::MarkStale()
{
    HandBackSeen();
    IndexStale = true;
}

void TIPv6Aliases::EraseSlot(std::size_t slot) const
{
    // Backward-shift deletion: later entries of the probe run move up, so no tombstones
    // pile up under a stream of addresses that come and go.
    const std::size_t mask = Slots.size() - 1;
    std::size_t hole = slot;
    UncountPrefix(PrefixOf(Slots[hole]));
    Slots[hole].Word = 0;
    for (std::size_t next = (hole + 1) & mask; Occupied(Slots[next]); next = (next + 1) & mask) {
        const std::size_t home = Home(KeyOf(Slots[next]));
        // The entry may fill the hole unless its home lies cyclically in (hole, next].
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays)
            continue;
        Slots[hole] = Slots[next];
        Slots[next].Word = 0;
        hole = next;
    }
}

void TIPv6Aliases::AppendRow(std::string_view key)
{
    // A row is appended for every key, so Rows stays aligned with the user table even when the key
    // is not an IPv6 address.
    Rows.emplace_back();
    // Only a key that reads as IPv6 is an address of its own; dotted quads stay keys of
    // the IPv4 table.
    if (key.find(':') == std::string_view::npos)
        return;
    const std::optional<TIpAddress> address = TIpAddress::ParseV6(key);
    if (!address)
        return;
    int holder = -1;
    std::size_t pos = 0;
    // An address owned by another row stays there and this row gets none; an address only learned
    // elsewhere is taken from that row.
    if (Locate(*address, holder, pos)) {
        if (Rows[holder][pos].Own)
            return;
        RemoveAt(static_cast<std::size_t>(holder), pos);
    }
    DropPending(address->Bytes());
    const std::size_t row = Rows.size() - 1;
    Rows[row].push_back({*address, 0, true});
    ++Total;
    ++OwnCount;
    if (IndexStale)
        return;
    // Growing needs a rebuild, so the index is marked stale rather than filled past half.
    if (Slots.size() < Total * 2)
        MarkStale();  // grows on the next look-up
    else
        Insert(address->Bytes(), row, 0);
}

void TIPv6Aliases::DeleteRow(std::size_t row)
{
    // The rows after the deleted one shift down, and slots name rows by number, so the index is
    // rebuilt on the next look-up.
    MarkStale();
    for (const TUserAlias& alias : Rows[row]) {
        --Total;
        if (alias.Own)
            --OwnCount;
    }
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(row));
}

void TIPv6Aliases::Clear()
{
    Rows.clear();
    Slots.clear();
    Prefixes.clear();
    FreePrefixes.clear();
    PrefixNumbers.clear();
    Base = INT64_MIN;
    Total = 0;
    OwnCount = 0;
    IndexStale = false;
}

void TIPv6Aliases::MoveRow(std::size_t to, std::size_t from)
{
    // Slots name row numbers, so moving a row's list makes the index stale; Rows[from] is left
    // moved-from.
    MarkStale();
    Rows[to] = std::move(Rows[from]);
}

void TIPv6Aliases::RowsMoved(std::size_t rows)
{
    // Drops every row from `rows` on, lowers OwnCount for the own addresses among them and
    // recounts Total from the rows that are kept.
    MarkStale();
    for (std::size_t row = rows; row < Rows.size(); ++row)
        for (const TUserAlias& alias : Rows[row])
            if (alias.Own)
                --OwnCount;
    Rows.resize(rows);
    Total = 0;
    for (const std::vector<TUserAlias>& list : Rows)
        Total += list.size();
}

void TIPv6Aliases::RemoveAt(std::size_t row, std::size_t pos)
{
    std::vector<TUserAlias>& list = Rows[row];
    // The slot is erased only while the index is live; a stale index is rebuilt without this
    // entry.
    if (!IndexStale) {
        // The slot names the row, not the place, so the last entry moves into the gap alone.
        EraseSlot(FindSlot(list[pos].Address.Bytes()));
    }
    --Total;
    if (list[pos].Own)
        --OwnCount;
    list[pos] = list.back();
    list.pop_back();
}

bool TIPv6Aliases::Learn(std::size_t row, const TIpAddress& address, std::int64_t seen)
{
    // Returns false for an IPv4 address, for an address owned by another row, and when every entry
    // of a full row is its own address. An address learned by another row moves to this one.
    if (address.IsV4())
        return false;
    if (const std::size_t slot = FindSlot(address.Bytes()); slot != Slots.size()) {
        const auto holder = static_cast<std::size_t>(RowOf(Slots[slot]));
        if (holder == row) {
            Refresh(slot, seen);
            return true;
        }
        const std::size_t pos = PosOf(holder, address.Bytes());
        if (Rows[holder][pos].Own)
            return false;
        RemoveAt(holder, pos);
    }
    DropPending(address.Bytes());

    std::vector<TUserAlias>& list = Rows[row];
    const std::size_t learned = list.size() - (IsIPv6Only(row) ? 1 : 0);
    // The cap is checked both per row and over all learned addresses; in either case the room is
    // made in this row.
    if (learned >= MaxPerUser || Total - OwnCount >= MaxAliases) {
        // Privacy addresses come and go: the one seen longest ago gives way.
        std::size_t oldest = list.size();
        std::int64_t oldestSeen = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Own addresses never give way; the learned address with the smallest last-seen time
            // goes.
            if (list[i].Own)
                continue;
            const std::int64_t seenAt = LastSeen(row, i);
            if (oldest == list.size() || seenAt < oldestSeen) {
                oldest = i;
                oldestSeen = seenAt;
            }
        }
        if (oldest == list.size())
            return false;
        RemoveAt(row, oldest);
    }
    list.push_back({address, seen, false});
    ++Total;
    if (!IndexStale) {
        if (Slots.size() < Total * 2)
            MarkStale();
        else
            Insert(address.Bytes(), row, seen);
    }
    return true;
}

void TIPv6Aliases::Forget(const TIpAddress& address)
{
    int holder = -1;
    std::size_t pos = 0;
    // Own addresses are kept, but a pending entry for this address is dropped in either case.
    if (Locate(address, holder, pos) && !Rows[holder][pos].Own)
        RemoveAt(static_cast<std::size_t>(holder), pos);
    DropPending(address.Bytes());
}

bool TIPv6Aliases::ForgetOlderThan(std::int64_t limit)
{
    // One pass over the slots rather than a probe per entry; the slots keep their times
    // as well, and the removals below move entries with theirs.
    HandBackSeen();
    bool forgotten = false;
    for (std::size_t row = 0; row < Rows.size(); ++row) {
        std::vector<TUserAlias>& list = Rows[row];
        // Walks backwards because RemoveAt moves the last entry into the gap, and that entry has
        // already been checked.
        for (std::size_t pos = list.size(); pos-- > 0;)
            if (!list[pos].Own && list[pos].SeenKept < limit) {
                RemoveAt(row, pos);
                forgotten = true;
            }
    }
    // PendingByAge is ordered by (time, order), so the oldest waiting address is at the front.
    while (!PendingByAge.empty() && PendingByAge.begin()->first.first < limit) {
        const TIpAddress::TBytes key = PendingByAge.begin()->second;
        DropPending(key);
    }
    return forgotten;
}

void TIPv6Aliases::Remember(const TIpAddress& address, const std::string& mac, std::int64_t seen)
{
    const auto found = Pending.find(address.Bytes());
    // An address already waiting under the same MAC only has its time moved forward. Under another
    // MAC it is dropped and taken anew for this MAC.
    if (found != Pending.end()) {
        TPendingAlias& pending = found->second;
        if (pending.Mac == mac) {
            if (seen > pending.LastSeen) {
                PendingByAge.erase({pending.LastSeen, pending.Order});
                pending.LastSeen = seen;
                // The order number breaks ties between equal times, so the age keys stay unique.
                pending.Order = ++PendingOrder;
                PendingByAge.emplace(std::pair{seen, pending.Order}, address.Bytes());
            }
            return;
        }
        DropPending(address.Bytes());
    }
    // A MAC at its cap loses its own oldest address; otherwise a full pool loses its oldest
    // address overall.
    if (const auto ofMac = PendingByMac.find(mac);
        ofMac != PendingByMac.end() && ofMac->second.size() >= MaxPendingPerMac) {
        const auto oldest =
            std::min_element(ofMac->second.begin(), ofMac->second.end(), [&](const auto& a, const auto& b) {
                const TPendingAlias& left = Pending.at(a);
                const TPendingAlias& right = Pending.at(b);
                return std::pair{left.LastSeen, left.Order} < std::pair{right.LastSeen, right.Order};
            });
        const TIpAddress::TBytes key = *oldest;
        DropPending(key);
    } else if (Pending.size() >= MaxPending) {
        // Room is made, not refused: an address that waits is worth the most while it is
        // fresh (its device is about to be announced by IPv4), and a pool that refused
        // the newest would stay full of a flood's addresses for a whole time-out.
        const TIpAddress::TBytes key = PendingByAge.begin()->second;
        DropPending(key);
    }
    const std::uint64_t order = ++PendingOrder;
    Pending.emplace(address.Bytes(), TPendingAlias{mac, seen, order});
    PendingByMac[mac].push_back(address.Bytes());
    PendingByAge.emplace(std::pair{seen, order}, address.Bytes());
}

// Hands back every address waiting for this MAC, each with its last time, and removes them from
// all three indexes.
std::vector<std::pair<TIpAddress, std::int64_t>> TIPv6Aliases::TakePending(const std::string& mac)
{
    std::vector<std::pair<TIpAddress, std::int64_t>> taken;
    const auto found = PendingByMac.find(mac);
    if (found == PendingByMac.end())
        return taken;
    for (const TIpAddress::TBytes& key : found->second) {
        const auto pending = Pending.find(key);
        taken.emplace_back(TIpAddress::FromV6(key.data()), pending->second.LastSeen);
        PendingByAge.erase({pending->second.LastSeen, pending->second.Order});
        Pending.erase(pending);
    }
    PendingByMac.erase(found);
    return taken;
}

// Keeps Pending, PendingByMac and PendingByAge in step, and removes a MAC once it has no address
// left.
void TIPv6Aliases::DropPending(const TIpAddress::TBytes& key)
{
    const auto found = Pending.find(key);
    if (found == Pending.end())
        return;
    const auto ofMac = PendingByMac.find(found->second.Mac);
    if (ofMac != PendingByMac.end()) {
        std::erase(ofMac->second, key);
        if (ofMac->second.empty())
            PendingByMac.erase(ofMac);
    }
    PendingByAge.erase({found->second.LastSeen, found->second.Order});
    Pending.erase(found);
}
