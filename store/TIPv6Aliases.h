#pragma once

#include "LocalTime.h"
#include "THugePageAllocator.h"
#include "TIpAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// One IPv6 address of a user row.
struct TUserAlias {
    TIpAddress Address;
    // When it was last announced or seen in a flow, in ms on the serial time line, as
    // the index last handed it back: while the index is current its slot holds the
    // time, so a flow refreshes it without touching this entry. Read the time through
    // TIPv6Aliases::LastSeen.
    std::int64_t SeenKept = 0;
    // The row's own key: a device known only by IPv6 is keyed by its address text, and
    // that address stays with the row for as long as the row exists.
    bool Own = false;
};

// The IPv6 addresses of the user rows: a column parallel to the user lists (one list of
// aliases per row, changed with the rows) and a hash index from the 16-byte address to
// its row and place, so a flow finds its device with one probe and no text. Addresses
// are learned from announcements and flows, never saved, and forgotten when not seen
// for the online time-out. Bounded per row and in all, so a flood of addresses cannot
// exhaust memory. Only TDaten changes it.
class TIPv6Aliases {
public:
    static constexpr std::size_t MaxPerUser = 16;        // learned addresses per row
    // Learned addresses in all: room for the 65,000 devices a user table is made for,
    // with the few addresses a dual-stack client uses at once (privacy addresses and a
    // stable one), and some to spare.
    static constexpr std::size_t MaxAliases = 262'144;
    // Rows of devices known only by IPv6 (each keyed by its address): as many as the
    // user table is made for, so announcements cannot grow the table past that.
    static constexpr std::size_t MaxOwnRows = 65'536;
    // Announced for a MAC without a row. When full, the address waiting longest since it
    // was last announced gives way: a flood of made-up neighbours pushes out its own
    // older entries, and a real device announced after it still finds room.
    static constexpr std::size_t MaxPending = 4'096;
    static constexpr std::size_t MaxPendingPerMac = 16;
    // A user is online while announced within 120 age units of 1.152 s; an address not
    // seen for as long is forgotten.
    static constexpr std::int64_t TimeoutMs = 120LL * TLocalTime::MsPerDay / 75'000;

    static std::int64_t Moment(const TLocalTime& time)
    {
        return time.Day * TLocalTime::MsPerDay + time.MsOfDay;
    }

    std::size_t size() const { return Rows.size(); }
    const std::vector<TUserAlias>& operator[](std::size_t row) const { return Rows[row]; }
    // Addresses in all rows, own keys included.
    std::size_t Count() const { return Total; }
    std::size_t LearnedCount() const { return Total - OwnCount; }
    std::size_t PendingCount() const { return Pending.size(); }
    // The row is a device known only by its IPv6 address.
    bool IsIPv6Only(std::size_t row) const { return !Rows[row].empty() && Rows[row].front().Own; }

    // The row holding the address, or -1: one probe of the index.
    int UserOf(const TIpAddress& address) const;
    // The same, and the address counts as seen at the moment (ms on the serial time
    // line) if that is later: the time is kept in the index slot the probe reads, so a
    // flow's side costs one cache miss here, as an IPv4 side does in its index.
    int See(const TIpAddress& address, std::int64_t moment);
    // When the row's address at pos was last announced or seen.
    std::int64_t LastSeen(std::size_t row, std::size_t pos) const;
    // See in two steps, for the flow path that looks up a datagram's addresses before
    // it touches what they lead to: Aim hashes the address and requests its index slot,
    // so the cache misses of a datagram's look-ups overlap; See(address, aim, moment)
    // probes from there, as See(address, moment) does, while the addresses and rows
    // stay as they were. An address whose /64 no indexed address shares is found
    // nowhere without a request; while the index waits to be rebuilt, nothing is
    // requested and See looks up afresh.
    static constexpr std::size_t Nowhere = ~std::size_t{0};
    static constexpr std::size_t Afresh = Nowhere - 1;
    std::size_t Aim(const TIpAddress& address) const
    {
        if (IndexStale || Slots.empty())
            return Afresh;
        if (address.IsV4() || !MayBeIndexed(address.Bytes()))
            return Nowhere;
        const std::size_t home = Home(address.Bytes());
        __builtin_prefetch(&Slots[home], 1, 3);  // See writes the time there
        return home;
    }
    int See(const TIpAddress& address, std::size_t aim, std::int64_t moment)
    {
        if (aim == Nowhere)
            return -1;
        if (aim == Afresh)
            return See(address, moment);
        const std::size_t slot = ProbeFrom(aim, address.Bytes());
        if (slot == Slots.size())
            return -1;
        TSlot& entry = Slots[slot];
        if (entry.Seen < moment)
            entry.Seen = moment;
        return entry.Row;
    }

private:
    friend class TDaten;
    friend class TTableRows;

    // Two slots to a cache line, none across two.
    struct alignas(32) TSlot {
        TIpAddress::TBytes Key{};
        // The entry's last-seen time while the index is current (TUserAlias::SeenKept).
        std::int64_t Seen = 0;
        std::int32_t Row = -1;  // -1: empty
        std::uint16_t Pos = 0;  // place in the row's list
    };
    struct TPendingAlias {
        std::string Mac;
        std::int64_t LastSeen = 0;
        std::uint64_t Order = 0;  // its place in PendingByAge
    };
    struct TKeyHash {
        // Interface identifiers differ in the low half, prefixes in the high half; mix
        // both and finish like a 64-bit murmur, so consecutive addresses spread over the
        // table. Inline: the flow path hashes every device side.
        std::size_t operator()(const TIpAddress::TBytes& key) const
        {
            std::uint64_t h = Half(key, 0) * 0x9E3779B97F4A7C15ULL ^ Half(key, 8);
            h ^= h >> 33;
            h *= 0xFF51AFD7ED558CCDULL;
            h ^= h >> 33;
            h *= 0xC4CEB9FE1A85EC53ULL;
            h ^= h >> 33;
            return static_cast<std::size_t>(h);
        }
    };
    struct TPrefixCount {
        std::uint64_t Prefix;  // the first 8 bytes as they lie in memory
        std::uint32_t Count;  // indexed addresses in it
    };
    // Prefixes counted before the summary gives up (see Prefixes).
    static constexpr std::size_t MaxPrefixes = 16;

    // Two 8-byte compares inline rather than a call of memcmp: one per probed slot.
    static bool SameKey(const TIpAddress::TBytes& a, const TIpAddress::TBytes& b)
    {
        return Half(a, 0) == Half(b, 0) && Half(a, 8) == Half(b, 8);
    }
    static std::uint64_t Half(const TIpAddress::TBytes& key, std::size_t at)
    {
        std::uint64_t half = 0;
        std::memcpy(&half, key.data() + at, sizeof half);
        return half;
    }
    // False only when no indexed address has the key's /64 (the index must be current).
    bool MayBeIndexed(const TIpAddress::TBytes& key) const
    {
        if (ManyPrefixes)
            return true;
        const std::uint64_t prefix = Half(key, 0);
        for (const TPrefixCount& counted : Prefixes)
            if (counted.Prefix == prefix)
                return true;
        return false;
    }
    void CountPrefix(const TIpAddress::TBytes& key) const;
    void UncountPrefix(const TIpAddress::TBytes& key) const;

    // Row operations, in step with the user lists.
    void AppendRow(std::string_view key);
    void DeleteRow(std::size_t row);
    void Clear();
    // After rows were moved down in place (RemoveUsersWhere): keep the first `rows`.
    void RowsMoved(std::size_t rows);
    // Moves a row's list down in place (RemoveUsersWhere, before RowsMoved).
    void MoveRow(std::size_t to, std::size_t from);

    // Gives the address to the row (moving it from another row) or refreshes it there.
    // An own key of another row is never taken. When the row is full its least recently
    // seen address makes room; when all are full and the row has none to give, the
    // address is refused. Returns whether the row holds the address afterwards.
    bool Learn(std::size_t row, const TIpAddress& address, std::int64_t seen);
    // Drops a learned address from whichever row holds it.
    void Forget(const TIpAddress& address);
    // Finds the address; on success row and pos name its entry.
    bool Locate(const TIpAddress& address, int& row, std::size_t& pos) const;
    // Drops learned addresses and remembered ones older than limit; true when a row
    // lost an address.
    bool ForgetOlderThan(std::int64_t limit);

    // Addresses announced with a MAC that no row has yet.
    void Remember(const TIpAddress& address, const std::string& mac, std::int64_t seen);
    std::vector<std::pair<TIpAddress, std::int64_t>> TakePending(const std::string& mac);

    void RemoveAt(std::size_t row, std::size_t pos);
    // The index is about to go out of step with the rows (rows removed or moved, or it
    // must grow): the slots hand their times back to the entries first, which hold
    // them until the next Rebuild puts them into the slots again.
    void MarkStale();
    void HandBackSeen();
    void DropPending(const TIpAddress::TBytes& key);
    void Rebuild() const;
    void Insert(const TIpAddress::TBytes& key, std::int32_t row, std::uint16_t pos, std::int64_t seen) const;
    std::size_t FindSlot(const TIpAddress::TBytes& key) const;  // Slots.size() when absent
    // The probe of a current, non-empty index from the key's home slot.
    std::size_t ProbeFrom(std::size_t slot, const TIpAddress::TBytes& key) const
    {
        for (;; slot = (slot + 1) & (Slots.size() - 1)) {
            const TSlot& entry = Slots[slot];
            if (entry.Row < 0)
                return Slots.size();
            if (SameKey(entry.Key, key))
                return slot;
        }
    }
    void EraseSlot(std::size_t slot) const;
    std::size_t Home(const TIpAddress::TBytes& key) const { return TKeyHash{}(key) & (Slots.size() - 1); }

    std::vector<std::vector<TUserAlias>> Rows;
    std::size_t Total = 0;
    std::size_t OwnCount = 0;
    // Open addressing with linear probing, the key and the last-seen time in the slot: a
    // flow's look-up and its refresh touch one cache line. Removing a row shifts the
    // rows behind it, so the index is then rebuilt on the next look-up, as the key
    // column's index is.
    // With tens of thousands of devices it spans megabytes: on huge pages where the
    // system has them (THugePageAllocator).
    mutable std::vector<TSlot, THugePageAllocator<TSlot>> Slots;
    mutable bool IndexStale = false;
    // The /64 prefixes of the indexed addresses while there are few (a site's devices
    // share one or a few): a flow's remote side, an address out on the internet, is then
    // known to be no device's without a probe of the index, whose slots are cold with
    // tens of thousands of devices. Once more prefixes come, the summary answers "maybe"
    // until the index is rebuilt.
    mutable std::vector<TPrefixCount> Prefixes;
    mutable bool ManyPrefixes = false;

    std::unordered_map<TIpAddress::TBytes, TPendingAlias, TKeyHash> Pending;
    std::unordered_map<std::string, std::vector<TIpAddress::TBytes>> PendingByMac;
    // The waiting addresses by last announcement, oldest first (ties in the order they
    // were announced): the one to give way, and the expired ones, are at the front.
    std::map<std::pair<std::int64_t, std::uint64_t>, TIpAddress::TBytes> PendingByAge;
    std::uint64_t PendingOrder = 0;
};
