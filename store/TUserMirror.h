#pragma once

#include "TIpAddress.h"
#include "TShortText.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TDaten;

// A copy of the user columns that the readers on other threads need (the state file,
// /metrics, the web device list), kept on the store's thread and brought up to date in
// bounded steps: a row is copied again only when its mark moved (every write of its
// counters or of a shown column moves it), and the whole table only when the rows went
// or changed places (UserLayout). The stamp, the online status and the IPv6 addresses
// are written without a mark, so a step compares them in place. Between two steps the
// store may change: a row copied in an earlier step of the same refresh then holds what
// it held when it was copied, and the next refresh takes the change. While a reader on
// another thread uses the copy, its owner makes no step.
//
// A site with a quarter of a million devices keeps such a copy for months, so a row is
// small and of fixed size: the texts the store writes in a fixed form (the MAC, the
// stamp, the interface, most names) sit in the row, the address and the totals as the
// numbers they are the plain form of, and whatever does not fit that (a longer name, an
// IPv6 key, a kept total, the learned IPv6 addresses) out of line for the few rows that
// have it. Every text comes back byte for byte as the store holds it.
class TUserMirror {
    struct TRow;

public:
    // One user as the copy holds it; valid while the copy is (see Rows).
    class TUser {
    public:
        std::string IP() const;
        // The address as a number when it is an IPv4 address (ParseV4 of IP()).
        std::optional<std::uint32_t> IPv4Value() const;
        std::string_view MAC() const;
        std::string_view LastTime() const;
        std::string_view Name() const;
        std::string_view Device() const;
        // The totals as numbers, valid when Numbers(); a total that is no plain number
        // keeps its text, as the state file writes it (DLForm, ULForm).
        bool Numbers() const;
        std::int64_t DL() const;
        std::int64_t UL() const;
        std::string DLForm() const;
        std::string ULForm() const;
        bool Online() const;  // UserStatus "1"
        std::span<const TIpAddress> IPv6() const;

    private:
        friend class TUserMirror;
        TUser(const TUserMirror& mirror, const TRow& row) : Mirror(&mirror), Row(&row) { }
        const TUserMirror* Mirror;
        const TRow* Row;
    };

    // The users in the store's order, for a range-for.
    class TUsers {
    public:
        class TIterator {
        public:
            TUser operator*() const { return (*Users)[Index]; }
            TIterator& operator++()
            {
                ++Index;
                return *this;
            }
            bool operator!=(const TIterator& other) const { return Index != other.Index; }

        private:
            friend class TUsers;
            TIterator(const TUsers& users, std::size_t index) : Users(&users), Index(index) { }
            const TUsers* Users;
            std::size_t Index;
        };
        std::size_t size() const { return Mirror->Count; }
        TUser operator[](std::size_t k) const { return TUser(*Mirror, Mirror->RowAt(k)); }
        TIterator begin() const { return {*this, 0}; }
        TIterator end() const { return {*this, size()}; }

    private:
        friend class TUserMirror;
        explicit TUsers(const TUserMirror& mirror) : Mirror(&mirror) { }
        const TUserMirror* Mirror;
    };

    TUserMirror() = default;
    TUserMirror(const TUserMirror&) = delete;
    TUserMirror& operator=(const TUserMirror&) = delete;

    // What a step of a refresh on the store's thread is given (a row begun is finished):
    // the counting waits no longer than that for it.
    static constexpr std::chrono::microseconds StepTime{3000};

    // One step of a refresh: at most maxRows rows, and no row started after maxTime. A
    // refresh under way goes on where it stopped (from the start, should the rows have
    // moved); none under way, a new one starts. True when every row of the store is in
    // the copy.
    bool Step(const TDaten& daten, std::size_t maxRows = std::numeric_limits<std::size_t>::max(),
              std::chrono::nanoseconds maxTime = std::chrono::nanoseconds::max());
    // A whole refresh at once.
    void Refresh(const TDaten& daten);
    // A refresh under way: Step goes on with it.
    bool Refreshing() const { return Passing; }
    // Drops the refresh under way: the next step starts one from the first row (rows it
    // had copied are compared again; a copy of rows that moved is made whole again).
    void Restart() { Passing = false; }
    // Valid after a step returned true, until the next step.
    TUsers Rows() const { return TUsers(*this); }

private:
    // The texts of a row that do not fit it, by field.
    enum TField : std::uint8_t { FieldIP, FieldMAC, FieldStamp, FieldName, FieldDevice, FieldDL, FieldUL, Fields };
    using TLongTexts = std::array<std::string, Fields>;
    enum TFlag : std::uint16_t {
        // The field's text is out of line (FieldIP: the address is no dotted quad).
        LongFirst = 1,
        LongAll = (1 << Fields) - 1,
        Copied = 1 << Fields,
        NumbersFlag = Copied << 1,
        Kept = Copied << 2,
        OnlineFlag = Copied << 3,
    };
    static constexpr std::uint16_t LongBit(TField field) { return static_cast<std::uint16_t>(LongFirst << field); }

    // 112 bytes; a name longer than its room, or anything else that does not fit, goes
    // out of line (Long). A row is trivially copyable: the chunks are plain memory.
    struct TRow {
        std::int64_t DL = 0, UL = 0;
        std::uint32_t Mark = 0;
        std::uint32_t IPv4 = 0;  // host order, when the address is a dotted quad
        std::uint32_t Long = 0;  // 1 + the slot of its out-of-line texts, 0 for none
        std::uint32_t IPv6 = 0;  // 1 + the slot of its IPv6 addresses, 0 for none
        std::uint16_t Flags = 0;
        TShortText<17> MAC;
        TShortText<16> LastTime;
        TShortText<15> Device;
        TShortText<26> Name;
    };
    static_assert(sizeof(TRow) == 112 && std::is_trivially_copyable_v<TRow>);

    // Rows sit in chunks of a fixed size, made and dropped a chunk at a time as the
    // table grows and shrinks a row at a time within the steps; a chunk is large enough
    // to be memory of its own, which goes back to the system when it is dropped.
    static constexpr std::size_t ChunkRows = 2048;
    TRow& RowAt(std::size_t k) { return Chunks[k / ChunkRows][k % ChunkRows]; }
    const TRow& RowAt(std::size_t k) const { return Chunks[k / ChunkRows][k % ChunkRows]; }
    void Append();
    void PopBack();

    void Copy(const TDaten& daten, std::size_t row, TRow& into);
    void Compare(const TDaten& daten, std::size_t row, TRow& into);
    template <std::size_t N>
    void Put(TRow& row, TField field, TShortText<N>& in, std::string_view text);
    void PutLong(TRow& row, TField field, std::string_view text);
    void DropLong(TRow& row, TField field);
    std::string_view Text(const TRow& row, TField field, std::string_view in) const;
    template <typename TAliases>
    void PutIPv6(TRow& row, const TAliases& aliases);
    void Release(TRow& row);

    std::vector<std::unique_ptr<TRow[]>> Chunks;
    std::size_t Count = 0;
    // Out-of-line parts, with the slots rows gave back.
    std::vector<TLongTexts> Longs;
    std::vector<std::uint32_t> FreeLongs;
    std::vector<std::vector<TIpAddress>> IPv6Lists;
    std::vector<std::uint32_t> FreeIPv6;
    // The store's layout the copy was last complete for; none before the first.
    std::uint64_t Layout = 0;
    bool Valid = false;
    // The refresh under way: its layout, whether it copies every row, the next row.
    bool Passing = false;
    bool Full = false;
    std::uint64_t PassLayout = 0;
    std::size_t Next = 0;
};
