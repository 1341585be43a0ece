/*
 * Serves the device list as pages of JSON. TakeDeviceList flattens users, from the store or from
 * its mirror, into TDeviceListRow values. TDeviceListQuery::FromParameters turns the request's
 * text parameters into a query or rejects them. DeviceListJson filters the rows, puts only the
 * requested page in order with Before, and writes that page with the filtered total; its sortable
 * entries point into the rows and use rows it is given.
 */
#include "DeviceList.h"

#include "DeviceRowJson.h"
#include "Errors.h"
#include "StoreText.h"
#include "TDaten.h"
#include "TIpAddress.h"
#include "TUserMirror.h"
#include "TextForms.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

// A user whose upload or download counter throws EConvertError gets no row, so the list can be
// shorter than UserCount. All of a user's IPv6 aliases are listed, own ones included, and Online
// holds only when the status text is exactly "1".
std::vector<TDeviceListRow> TakeDeviceList(const TDaten& d)
{
    std::vector<TDeviceListRow> rows;
    rows.reserve(d.UserCount());
    for (std::size_t i = 0; i < d.UserCount(); ++i) {
        TDeviceListRow row;
        try {
            row.Upload = d.UserUL.Value(i);
            row.Download = d.UserDL.Value(i);
        } catch (const EConvertError&) {
            continue;
        }
        row.Name = d.UserName.at(i);
        row.IP = d.UserIP[i];
        // IPValue is set only for a text that parses as IPv4; any other address keeps the row's
        // default.
        if (const auto address = TIpAddress::ParseV4(row.IP))
            row.IPValue = address->V4Value();
        for (const TUserAlias& alias : d.UserIPv6[i])
            row.IPv6.push_back(alias.Address);
        row.MAC = d.UserMAC.at(i);
        row.Interface = d.UserDevice.at(i);
        row.Online = d.UserStatus.at(i) == "1";
        rows.push_back(std::move(row));
    }
    return rows;
}

// The same rows from the mirror; a user whose Numbers() is false is skipped.
std::vector<TDeviceListRow> TakeDeviceList(const TUserMirror& users)
{
    std::vector<TDeviceListRow> rows;
    rows.reserve(users.Rows().size());
    for (const TUserMirror::TUser user : users.Rows()) {
        if (!user.Numbers())
            continue;
        TDeviceListRow row;
        row.Upload = user.UL();
        row.Download = user.DL();
        row.Name = user.Name();
        row.IP = user.IP();
        if (const std::optional<std::uint32_t> value = user.IPv4Value())
            row.IPValue = *value;
        const std::span<const TIpAddress> ipv6 = user.IPv6();
        row.IPv6.assign(ipv6.begin(), ipv6.end());
        row.MAC = user.MAC();
        row.Interface = user.Device();
        row.Online = user.Online();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<TDeviceListQuery> TDeviceListQuery::FromParameters(const QString& sort, const QString& order,
                                                                 const QString& filter, const QString& offset,
                                                                 const QString& count)
{
    // Sort names match exactly, case included. An unknown name rejects the whole query, while an
    // empty one keeps the query's default column.
    static const std::array<std::pair<const char*, TDeviceColumn>, 12> columns{{
        {"name", TDeviceColumn::Name},
        {"ip", TDeviceColumn::IP},
        {"ipv6", TDeviceColumn::IPv6},
        {"mac", TDeviceColumn::MAC},
        {"interface", TDeviceColumn::Interface},
        {"online", TDeviceColumn::Online},
        {"upload", TDeviceColumn::Upload},
        {"download", TDeviceColumn::Download},
        {"total", TDeviceColumn::Total},
        {"today", TDeviceColumn::Today},
        {"month", TDeviceColumn::Month},
        {"limit", TDeviceColumn::Limit},
    }};
    TDeviceListQuery query;
    if (!sort.isEmpty()) {
        const auto column = std::find_if(columns.begin(), columns.end(),
                                         [&](const auto& entry) { return sort == QLatin1String(entry.first); });
        if (column == columns.end())
            return std::nullopt;
        query.Sort = column->second;
    }
    // "desc" sorts descending; an empty order or "asc" keeps the default, and any other text
    // rejects the query.
    if (order == QLatin1String("desc"))
        query.Descending = true;
    else if (!order.isEmpty() && order != QLatin1String("asc"))
        return std::nullopt;
    query.Filter = filter;
    bool ok = true;
    // Any unsigned number is taken as offset, even one past the end: DeviceListJson clamps it and
    // returns an empty page.
    if (!offset.isEmpty()) {
        const qulonglong value = offset.toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        query.Offset = static_cast<std::size_t>(value);
    }
    if (!count.isEmpty()) {
        const qulonglong value = count.toULongLong(&ok);
        // Count must lie from 1 to MaxCount; "0" or a non-numeric text gives nullopt.
        if (!ok || value == 0 || value > MaxCount)
            return std::nullopt;
        query.Count = static_cast<std::size_t>(value);
    }
    return query;
}

namespace {
// A case-insensitive substring search over the name, the IPv4 text, the MAC, the interface and
// each IPv6 address in text form.
bool Matches(const TDeviceListRow& row, const QString& filter)
{
    auto holds = [&](const std::string& bytes) { return FromStoreText(bytes).contains(filter, Qt::CaseInsensitive); };
    return holds(row.Name) || holds(row.IP) || holds(row.MAC) || holds(row.Interface)
        || std::any_of(row.IPv6.begin(), row.IPv6.end(),
                       [&](const TIpAddress& address) { return holds(address.Text()); });
}

// What a text column sorts by: the text as shown, case folded.
QString TextKey(const TDeviceListRow& row, TDeviceColumn column)
{
    switch (column) {
    case TDeviceColumn::Name:
        return FromStoreText(row.Name).toCaseFolded();
    case TDeviceColumn::MAC:
        return FromStoreText(row.MAC).toCaseFolded();
    case TDeviceColumn::Interface:
        return FromStoreText(row.Interface).toCaseFolded();
    default:
        return {};
    }
}

// One filtered row as the sort sees it. The pointers borrow from DeviceListJson's arguments, and
// the key is folded once per row, not once per comparison.
struct TSortable {
    const TDeviceListRow* Row = nullptr;
    const TDeviceUse* Use = nullptr;  // none without a history
    QString Key;                      // for the text columns
};

template <class T>
int Compare(const T& x, const T& y)
{
    return x < y ? -1 : y < x ? 1 : 0;
}

// By the share of the limit used: use/limit compared as use * other limit, exactly. A
// device without a limit comes after every device with one (before them, descending).
int CompareShares(const std::optional<TDeviceListLimit>& a, const std::optional<TDeviceListLimit>& b)
{
    // If either side lacks a limit, Compare(!a, !b) ranks the missing one higher, so it sorts last
    // ascending. Two missing limits tie and fall back to the address.
    if (!a || !b)
        return Compare(!a, !b);
    __extension__ typedef __int128 TWide;  // the products of two 63-bit values
    // Example: a uses 8 of 10 and b uses 5 of 5. Then left is 8*5 = 40 and right is 5*10 = 50, so
    // a (80 %) comes before b (100 %) ascending. A zero limit counts as 1.
    const TWide left = static_cast<TWide>(a->Use) * std::max<std::int64_t>(b->Octets, 1);
    const TWide right = static_cast<TWide>(b->Use) * std::max<std::int64_t>(a->Octets, 1);
    return Compare(left, right);
}

int CompareUse(const TDeviceUse* a, const TDeviceUse* b, std::int64_t TDeviceUse::*field)
{
    // Without use on either side the rows tie, and Before falls back to the address.
    return a && b ? Compare(a->*field, b->*field) : 0;
}

// Ties go by address, ascending in either order, so a page boundary stays put while
// totals move.
bool Before(const TSortable& left, const TSortable& right, TDeviceColumn column, bool descending)
{
    const TDeviceListRow& a = *left.Row;
    const TDeviceListRow& b = *right.Row;
    const int address = Compare(std::tie(a.IPValue, a.IP), std::tie(b.IPValue, b.IP));
    int order = 0;
    switch (column) {
    case TDeviceColumn::IP:
        // For the address column itself, the direction reverses the address order.
        return descending ? address > 0 : address < 0;
    case TDeviceColumn::Name:
    case TDeviceColumn::MAC:
    case TDeviceColumn::Interface:
        order = left.Key.compare(right.Key);
        break;
    case TDeviceColumn::IPv6:
        order = Compare(a.IPv6.size(), b.IPv6.size());
        break;
    case TDeviceColumn::Online:
        order = Compare(a.Online, b.Online);
        break;
    case TDeviceColumn::Upload:
        order = Compare(a.Upload, b.Upload);
        break;
    case TDeviceColumn::Download:
        order = Compare(a.Download, b.Download);
        break;
    case TDeviceColumn::Total:
        // Each total is below 2^63; their sum is compared without overflow.
        order = Compare(static_cast<unsigned long long>(a.Upload) + static_cast<unsigned long long>(a.Download),
                        static_cast<unsigned long long>(b.Upload) + static_cast<unsigned long long>(b.Download));
        break;
    case TDeviceColumn::Today:
        order = CompareUse(left.Use, right.Use, &TDeviceUse::Today);
        break;
    case TDeviceColumn::Month:
        order = CompareUse(left.Use, right.Use, &TDeviceUse::Month);
        break;
    case TDeviceColumn::Limit:
        order = CompareShares(a.Limit, b.Limit);
        break;
    }
    // A tie always takes the address ascending, whatever the direction.
    if (order == 0)
        return address < 0;
    return descending ? order > 0 : order < 0;
}
}

QByteArray DeviceListJson(const std::vector<TDeviceListRow>& rows, const TDeviceListQuery& query,
                          const TDeviceListUse& use)
{
    // Use rows are taken only when they pair with the rows index for index. Otherwise Use stays
    // null, and Today and Month tie for every row.
    const bool withUse = use.Rows && use.Rows->size() == rows.size();
    std::vector<TSortable> shown;
    shown.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (query.Filter.isEmpty() || Matches(rows[i], query.Filter))
            shown.push_back({&rows[i], withUse ? &(*use.Rows)[i] : nullptr, TextKey(rows[i], query.Sort)});
    // Example: 25 rows pass the filter, with offset 20 and count 10; first is 20 and last is 25.
    // An offset of 40 gives first = last = 25, an empty page.
    const std::size_t first = std::min(query.Offset, shown.size());
    const std::size_t last = first + std::min(query.Count, shown.size() - first);
    // Only the page is put in order: the rows before it are found, not sorted.
    auto before = [&](const TSortable& a, const TSortable& b) { return Before(a, b, query.Sort, query.Descending); };
    const auto begin = shown.begin();
    // nth_element puts the row that belongs at first in its place, with all rows that precede it
    // ahead of it, unsorted. It is skipped when the page starts at 0 or past the end.
    if (first > 0 && first < shown.size())
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(first), shown.end(), before);
    // partial_sort then orders only the page, drawing from the rows that are not before it.
    std::partial_sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last),
                      shown.end(), before);
    QStringList devices;
    for (std::size_t i = first; i < last; ++i)
        devices << DeviceRowJson(*shown[i].Row, shown[i].Use);
    // "total" counts the rows the filter kept, not all devices, and "offset" is the clamped first.
    return QStringLiteral("{\"day\":%1,\"period\":%2,\"total\":%3,\"offset\":%4,\"devices\":[%5]}")
        .arg(DayJson(use.Day), PeriodJson(use.Period), QString::number(shown.size()), QString::number(first),
             devices.join(QLatin1Char(',')))
        .toUtf8();
}
