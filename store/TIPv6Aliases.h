#pragma once

#include "LocalTime.h"
#include "THugePageAllocator.h"
#include "TIpAddress.h"

#include <cstddef>
#include <cstdint>
#include <climits>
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
        if (address.IsV4())
            return Nowhere;
        const std::uint32_t prefix = PrefixNumber(Half(address.Bytes(), 0));
        if (prefix == NoPrefix)
            return Nowhere;
        const std::size_t home = Home(address.Bytes());
        __builtin_prefetch(&Slots[home], 1, 3);  // See writes the time there
        // The prefix number rides along above the slot, which needs at most 21 bits.
        return home | static_cast<std::size_t>(prefix) << 32;
    }
    int See(const TIpAddress& address, std::size_t aim, std::int64_t moment)
    {
        if (aim == Nowhere)
            return -1;
        if (aim == Afresh)
            return See(address, moment);
        const std::size_t slot =
            ProbeFrom(aim & 0xFFFF'FFFFU, Half(address.Bytes(), 8), static_cast<std::uint32_t>(aim >> 32));
        if (slot == Slots.size())
            return -1;
        Refresh(slot, moment);
        return RowOf(Slots[slot]);
    }

private:
    friend class TDaten;
    friend class TTableRows;

    // Four slots to a cache line: with 200,000 addresses the index spans 8 MB rather than
    // 16, so more of it stays in cache between the flows that touch it. The address is
    // kept as the number of its /64 prefix (a site has few; Prefixes holds them) and its
    // low 8 bytes; row, prefix number and time share one word.
    struct alignas(16) TSlot {
        std::uint64_t Low = 0;  // the address's last 8 bytes as they lie in memory
        // Bits 0-24: last-seen time while the index is current, as ms after Base, or 0
        // when the entry (TUserAlias::SeenKept) holds it; bits 25-44: prefix number + 1,
        // 0 for an empty slot; bits 45-63: the row.
        std::uint64_t Word = 0;
    };
    static constexpr unsigned SeenBits = 25;
    static constexpr unsigned PrefixBits = 20;
    static constexpr unsigned RowBits = 19;
    static constexpr std::uint64_t MaxSeenOffset = (std::uint64_t{1} << SeenBits) - 1;  // 9.3 hours
    static constexpr std::uint64_t SeenMask = MaxSeenOffset;
    static constexpr std::uint64_t PrefixMask = ((std::uint64_t{1} << PrefixBits) - 1) << SeenBits;
    static constexpr std::uint32_t NoPrefix = ~std::uint32_t{0};

public:
    // Rows the index can name; the user table stays below this.
    static constexpr std::size_t MaxRows = std::size_t{1} << RowBits;
    static constexpr std::size_t MaxPrefixNumbers = (std::size_t{1} << PrefixBits) - 1;

private:
    static bool Occupied(const TSlot& slot) { return (slot.Word & PrefixMask) != 0; }
    static std::uint32_t PrefixOf(const TSlot& slot)
    {
        return static_cast<std::uint32_t>(((slot.Word & PrefixMask) >> SeenBits) - 1);
    }
    static int RowOf(const TSlot& slot) { return static_cast<int>(slot.Word >> (SeenBits + PrefixBits)); }
    static std::uint64_t MakeWord(std::size_t row, std::uint32_t prefix, std::uint64_t seen)
    {
        return static_cast<std::uint64_t>(row) << (SeenBits + PrefixBits)
               | (static_cast<std::uint64_t>(prefix) + 1) << SeenBits | seen;
    }
    // The address counts as seen at the moment if that is later than its time.
    void Refresh(std::size_t slot, std::int64_t moment)
    {
        TSlot& entry = Slots[slot];
        if (moment > Base && static_cast<std::uint64_t>(moment) - static_cast<std::uint64_t>(Base) <= MaxSeenOffset) {
            const std::uint64_t offset = static_cast<std::uint64_t>(moment) - static_cast<std::uint64_t>(Base);
            if ((entry.Word & SeenMask) < offset)
                entry.Word = (entry.Word & ~SeenMask) | offset;
            return;
        }
        RefreshFar(slot, moment);
    }
    // Refresh for a moment the offset cannot hold: at or before Base, or too far after.
    void RefreshFar(std::size_t slot, std::int64_t moment);
    // Moves Base so the moment lies just within reach; times it leaves behind go back to
    // their entries. No slot moves, so an Aim stays valid.
    void Rebase(std::int64_t moment);
    std::int64_t SeenIn(const TSlot& slot, const TUserAlias& alias) const
    {
        const std::uint64_t offset = slot.Word & SeenMask;
        return offset == 0 ? alias.SeenKept : static_cast<std::int64_t>(static_cast<std::uint64_t>(Base) + offset);
    }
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
        std::uint32_t Count;  // indexed addresses in it; 0: the number is free
    };
    // Up to this many prefixes a look-up compares them in turn, beyond it asks a map.
    static constexpr std::size_t FewPrefixes = 16;

    static std::uint64_t Half(const TIpAddress::TBytes& key, std::size_t at)
    {
        std::uint64_t half = 0;
        std::memcpy(&half, key.data() + at, sizeof half);
        return half;
    }
    // The number of the prefix among the indexed addresses', or NoPrefix when none has
    // it: then the address is no device's without a probe of the index.
    std::uint32_t PrefixNumber(std::uint64_t prefix) const
    {
        if (Prefixes.size() <= FewPrefixes) {
            for (std::size_t i = 0; i < Prefixes.size(); ++i)
                if (Prefixes[i].Prefix == prefix && Prefixes[i].Count != 0)
                    return static_cast<std::uint32_t>(i);
            return NoPrefix;
        }
        const auto found = PrefixNumbers.find(prefix);
        return found == PrefixNumbers.end() ? NoPrefix : found->second;
    }
    // The whole address of an occupied slot.
    TIpAddress::TBytes KeyOf(const TSlot& slot) const
    {
        TIpAddress::TBytes key{};
        std::memcpy(key.data(), &Prefixes[PrefixOf(slot)].Prefix, 8);
        std::memcpy(key.data() + 8, &slot.Low, 8);
        return key;
    }
    // The first place of the address in the row's list (the one the index names).
    std::size_t PosOf(std::size_t row, const TIpAddress::TBytes& key) const;
    std::uint32_t CountPrefix(std::uint64_t prefix) const;
    void UncountPrefix(std::uint32_t number) const;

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
    // Indexes the address of the row's entry seen at the time given.
    void Insert(const TIpAddress::TBytes& key, std::size_t row, std::int64_t seen);
    // The same with the slot's time offset given.
    void InsertSlot(const TIpAddress::TBytes& key, std::size_t row, std::uint64_t offset) const;
    std::size_t FindSlot(const TIpAddress::TBytes& key) const;  // Slots.size() when absent
    std::size_t Find(const TIpAddress& address) const
    {
        return address.IsV4() ? Slots.size() : FindSlot(address.Bytes());
    }
    // The probe of a current, non-empty index from the key's home slot.
    std::size_t ProbeFrom(std::size_t slot, std::uint64_t low, std::uint32_t prefix) const
    {
        const std::uint64_t tag = (static_cast<std::uint64_t>(prefix) + 1) << SeenBits;
        for (;; slot = (slot + 1) & (Slots.size() - 1)) {
            const TSlot& entry = Slots[slot];
            if ((entry.Word & PrefixMask) == 0)
                return Slots.size();
            if (entry.Low == low && (entry.Word & PrefixMask) == tag)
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
    // The slots' times are ms after this moment; it moves forward when a time would lie
    // beyond the offset's reach. A slot without a time (0) stands for an entry's time at
    // or before Base, so a later one is written into the slot without reading the entry.
    mutable std::int64_t Base = INT64_MIN;
    // The /64 prefixes of the indexed addresses by number, with free numbers reused: a
    // site's devices share one or a few, and a flow's remote side, an address out on the
    // internet, is then known to be no device's without a probe of the index, whose
    // slots are cold with tens of thousands of devices. Every address counts, so the
    // numbers stay below the indexed addresses' count and fit a slot.
    mutable std::vector<TPrefixCount> Prefixes;
    mutable std::vector<std::uint32_t> FreePrefixes;
    mutable std::unordered_map<std::uint64_t, std::uint32_t> PrefixNumbers;

    std::unordered_map<TIpAddress::TBytes, TPendingAlias, TKeyHash> Pending;
    std::unordered_map<std::string, std::vector<TIpAddress::TBytes>> PendingByMac;
    // The waiting addresses by last announcement, oldest first (ties in the order they
    // were announced): the one to give way, and the expired ones, are at the front.
    std::map<std::pair<std::int64_t, std::uint64_t>, TIpAddress::TBytes> PendingByAge;
    std::uint64_t PendingOrder = 0;
};
