/*
 * Keeps a compact copy of the store's user columns and serves it to readers. Step walks the
 * store's rows a bounded number at a time. A row with a new mark, a row never copied, or any row
 * in a full pass is copied whole by Copy; other rows get their stamp, online bit and IPv6 list
 * checked by Compare. Copy puts each text in the row when it fits its TShortText and otherwise in
 * a Longs slot. DropLong and PutIPv6 hand freed slots to free lists for later rows, and the TUser
 * accessors pick the inline or out-of-line text by the row's long bits.
 */
#include "TUserMirror.h"

#include "Errors.h"
#include "TDaten.h"
#include "TextForms.h"

#include <algorithm>

namespace {
// The address as a number when the text is exactly its dotted quad: the text is then
// made again from the number, byte for byte.
std::optional<std::uint32_t> DottedQuadValue(std::string_view text)
{
    const std::optional<TIpAddress> address = TIpAddress::ParseV4(text);
    if (!address || !address->IsV4())
        return std::nullopt;
    const std::uint32_t value = address->V4Value();
    // The bytes go high byte first: the value 0xC0A80001 gives {192, 168, 0, 1}.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    // ParseV4 may accept a text that DottedQuad would not rebuild byte for byte; such a text is
    // refused here, so Copy keeps it out of line instead.
    if (DottedQuad(bytes) != text)
        return std::nullopt;
    return value;
}
}

std::string TUserMirror::TUser::IP() const
{
    // An out-of-line address comes back as stored; otherwise it is rebuilt from IPv4, which Copy
    // only set after that round trip matched.
    if (Row->Flags & LongBit(FieldIP))
        return Mirror->Longs[Row->Long - 1][FieldIP];
    const std::uint32_t value = Row->IPv4;
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return DottedQuad(bytes);
}

std::optional<std::uint32_t> TUserMirror::TUser::IPv4Value() const
{
    if (!(Row->Flags & LongBit(FieldIP)))
        return Row->IPv4;
    // An out-of-line address is parsed again; a text that is not IPv4 yields nullopt.
    if (const auto address = TIpAddress::ParseV4(Mirror->Longs[Row->Long - 1][FieldIP]))
        return address->V4Value();
    return std::nullopt;
}

std::string_view TUserMirror::TUser::MAC() const
{
    return Mirror->Text(*Row, FieldMAC, Row->MAC.View());
}

std::string_view TUserMirror::TUser::LastTime() const
{
    return Mirror->Text(*Row, FieldStamp, Row->LastTime.View());
}

std::string_view TUserMirror::TUser::Name() const
{
    return Mirror->Text(*Row, FieldName, Row->Name.View());
}

std::string_view TUserMirror::TUser::Device() const
{
    return Mirror->Text(*Row, FieldDevice, Row->Device.View());
}

bool TUserMirror::TUser::Numbers() const
{
    return Row->Flags & NumbersFlag;
}

std::int64_t TUserMirror::TUser::DL() const
{
    return Row->DL;
}

std::int64_t TUserMirror::TUser::UL() const
{
    return Row->UL;
}

std::string TUserMirror::TUser::DLForm() const
{
    // A kept row returns its stored text even when both totals also parsed as numbers, so the
    // state file writes what the store held.
    return Row->Flags & Kept ? Mirror->Longs[Row->Long - 1][FieldDL] : IntToStr(Row->DL);
}

std::string TUserMirror::TUser::ULForm() const
{
    return Row->Flags & Kept ? Mirror->Longs[Row->Long - 1][FieldUL] : IntToStr(Row->UL);
}

bool TUserMirror::TUser::Online() const
{
    return Row->Flags & OnlineFlag;
}

std::span<const TIpAddress> TUserMirror::TUser::IPv6() const
{
    // IPv6 holds the slot plus one, so 0 means the user has no addresses.
    if (Row->IPv6 == 0)
        return {};
    return Mirror->IPv6Lists[Row->IPv6 - 1];
}

std::string_view TUserMirror::Text(const TRow& row, TField field, std::string_view in) const
{
    // Long minus one is only read when the field's bit is set, and PutLong assigns the slot before
    // it sets any bit.
    return row.Flags & LongBit(field) ? std::string_view(Longs[row.Long - 1][field]) : in;
}

void TUserMirror::PutLong(TRow& row, TField field, std::string_view text)
{
    // A row takes one slot for all its long texts. A freed slot is reused before Longs grows, and
    // Long stores slot plus one so that 0 stays free: the first row to need one gets Long 1 for
    // slot 0.
    if (row.Long == 0) {
        if (FreeLongs.empty()) {
            Longs.emplace_back();
            row.Long = static_cast<std::uint32_t>(Longs.size());
        } else {
            row.Long = FreeLongs.back() + 1;
            FreeLongs.pop_back();
        }
    }
    Longs[row.Long - 1][field].assign(text);
    row.Flags |= LongBit(field);
}

void TUserMirror::DropLong(TRow& row, TField field)
{
    if (!(row.Flags & LongBit(field)))
        return;
    row.Flags &= static_cast<std::uint16_t>(~LongBit(field));
    // Swapping with an empty string frees the text's memory as well as its length, so a reused
    // slot carries nothing over.
    std::string().swap(Longs[row.Long - 1][field]);
    // When the row's last long bit clears, the slot goes back to FreeLongs.
    if ((row.Flags & LongAll) == 0) {
        FreeLongs.push_back(row.Long - 1);
        row.Long = 0;
    }
}

template <std::size_t N>
void TUserMirror::Put(TRow& row, TField field, TShortText<N>& in, std::string_view text)
{
    // With Name's room of 26, a 26-byte name stays in the row; a 27-byte one clears the inline
    // text and goes to Longs.
    if (text.size() <= N) {
        in.Assign(text);
        DropLong(row, field);
    } else {
        in.Clear();
        PutLong(row, field, text);
    }
}

template <typename TAliases>
void TUserMirror::PutIPv6(TRow& row, const TAliases& aliases)
{
    // No addresses: the row's list memory is freed and its slot returned.
    if (aliases.empty()) {
        if (row.IPv6 != 0) {
            std::vector<TIpAddress>().swap(IPv6Lists[row.IPv6 - 1]);
            FreeIPv6.push_back(row.IPv6 - 1);
            row.IPv6 = 0;
        }
        return;
    }
    if (row.IPv6 == 0) {
        if (FreeIPv6.empty()) {
            IPv6Lists.emplace_back();
            row.IPv6 = static_cast<std::uint32_t>(IPv6Lists.size());
        } else {
            row.IPv6 = FreeIPv6.back() + 1;
            FreeIPv6.pop_back();
        }
    }
    std::vector<TIpAddress>& list = IPv6Lists[row.IPv6 - 1];
    // The list is refilled in place, keeping its capacity.
    list.clear();
    for (const TUserAlias& alias : aliases)
        list.push_back(alias.Address);
}

void TUserMirror::Release(TRow& row)
{
    for (std::uint8_t field = 0; field < Fields; ++field)
        DropLong(row, static_cast<TField>(field));
    // An empty alias list makes PutIPv6 give back the IPv6 slot too, so a dropped row holds no
    // out-of-line part.
    PutIPv6(row, std::vector<TUserAlias>());
}

void TUserMirror::Append()
{
    // A chunk is added when every chunk is full: Count 2048 with one chunk adds a second.
    if (Count == Chunks.size() * ChunkRows)
        Chunks.push_back(std::make_unique<TRow[]>(ChunkRows));
    // A default row has no Copied flag, so the step that appended it copies it whole.
    RowAt(Count++) = TRow();
}

void TUserMirror::PopBack()
{
    Release(RowAt(--Count));
    // The last chunk goes once it holds no rows: Count falling to 2048 with two chunks gives 2048
    // + 2048 <= 4096.
    if (Count + ChunkRows <= Chunks.size() * ChunkRows)
        Chunks.pop_back();
}

void TUserMirror::Copy(const TDaten& d, std::size_t k, TRow& r)
{
    if (const std::optional<std::uint32_t> value = DottedQuadValue(d.UserIP[k])) {
        r.IPv4 = *value;
        DropLong(r, FieldIP);
    } else {
        r.IPv4 = 0;
        PutLong(r, FieldIP, d.UserIP[k]);
    }
    Put(r, FieldMAC, r.MAC, d.UserMAC[k]);
    Put(r, FieldStamp, r.LastTime, d.UserLastTime[k]);
    Put(r, FieldName, r.Name, d.UserName[k]);
    Put(r, FieldDevice, r.Device, d.UserDevice[k]);
    // Copied lets later steps compare this row instead of copying it.
    std::uint16_t flags = Copied;
    if (d.UserStatus[k] == "1")
        flags |= OnlineFlag;
    if (d.UserCountersAreNumbers(k)) {
        r.DL = d.UserDL.Value(k);
        r.UL = d.UserUL.Value(k);
        flags |= NumbersFlag;
        DropLong(r, FieldDL);
        DropLong(r, FieldUL);
    } else {
        // Only a hand-edited file makes such rows: their texts travel as they are, and a
        // reader that needs the numbers leaves the row out, as it would on the store.
        flags |= Kept;
        PutLong(r, FieldDL, d.UserDL.Text(k));
        PutLong(r, FieldUL, d.UserUL.Text(k));
        // NumbersFlag is set only when both totals convert.
        try {
            r.UL = d.UserUL.Value(k);
            r.DL = d.UserDL.Value(k);
            flags |= NumbersFlag;
        } catch (const EConvertError&) {
        }
    }
    // The long bits are kept as Put, PutLong and DropLong left them; every other flag is replaced.
    r.Flags = static_cast<std::uint16_t>((r.Flags & LongAll) | flags);
    PutIPv6(r, d.UserIPv6[k]);
    r.Mark = d.UserMark(k);
}

void TUserMirror::Compare(const TDaten& d, std::size_t k, TRow& r)
{
    const std::string& stamp = d.UserLastTime[k];
    // The stamp is rewritten only when it differs, which avoids freeing and reallocating its text.
    if (Text(r, FieldStamp, r.LastTime.View()) != stamp)
        Put(r, FieldStamp, r.LastTime, stamp);
    if (d.UserStatus[k] == "1")
        r.Flags |= OnlineFlag;
    else
        r.Flags &= static_cast<std::uint16_t>(~OnlineFlag);
    const std::vector<TUserAlias>& aliases = d.UserIPv6[k];
    const std::span<const TIpAddress> held = TUser(*this, r).IPv6();
    const bool same =
        std::equal(aliases.begin(), aliases.end(), held.begin(), held.end(),
                   [](const TUserAlias& alias, const TIpAddress& address) { return alias.Address == address; });
    if (!same)
        PutIPv6(r, aliases);
}

bool TUserMirror::Step(const TDaten& d, std::size_t maxRows, std::chrono::nanoseconds maxTime)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::size_t count = d.UserCount();
    // Rows that went or moved: what the copy holds at an index may be another row now.
    // Rows only appended leave the layout, and the copy takes them on by the count.
    if (!Passing || d.UserLayout() != PassLayout) {
        // A full pass is needed when the copy was never complete, the layout differs from the last
        // complete one, or the store has fewer rows than the copy.
        const bool moved = !Valid || d.UserLayout() != Layout || count < Count;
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
        // The clock is checked only on every 256th row.
        return ++rows % 256 == 0 && Clock::now() - start >= maxTime;
    };
    // The test subtracts instead of adding so that the default maxRows cannot overflow: Next 100,
    // count 500 and maxRows 50 give end 150.
    const std::size_t end = count - Next > maxRows ? Next + maxRows : count;
    for (std::size_t k = Next; k < end; ++k) {
        if (timeIsUp()) {
            Next = k;
            return false;
        }
        // The copy grows one row at a time as the walk passes its end.
        if (k == Count)
            Append();
        TRow& row = RowAt(k);
        if (Full || !(row.Flags & Copied) || row.Mark != d.UserMark(k))
            Copy(d, k, row);
        else
            Compare(d, k, row);
    }
    // Remaining store rows mean the refresh continues on the next step.
    Next = end;
    if (Next < count)
        return false;
    // Rows beyond the store's count are dropped under the same time limit; an early return resumes
    // here because Next already equals count.
    while (Count > count) {
        if (timeIsUp())
            return false;
        PopBack();
    }
    // The pass is complete, and the layout it saw becomes the one the copy is valid for.
    Passing = false;
    Valid = true;
    Layout = PassLayout;
    return true;
}

void TUserMirror::Refresh(const TDaten& daten)
{
    // With no row or time limit, this loops until Step reports that the copy is complete.
    while (!Step(daten)) { }
}
