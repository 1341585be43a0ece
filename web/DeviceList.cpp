#include "DeviceList.h"

#include "Errors.h"
#include "JsonText.h"
#include "StoreText.h"
#include "TDaten.h"
#include "TIpAddress.h"
#include "TextForms.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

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

std::optional<TDeviceListQuery> TDeviceListQuery::FromParameters(const QString& sort, const QString& order,
                                                                 const QString& filter, const QString& offset,
                                                                 const QString& count)
{
    static const std::array<std::pair<const char*, TDeviceColumn>, 9> columns{{
        {"name", TDeviceColumn::Name},
        {"ip", TDeviceColumn::IP},
        {"ipv6", TDeviceColumn::IPv6},
        {"mac", TDeviceColumn::MAC},
        {"interface", TDeviceColumn::Interface},
        {"online", TDeviceColumn::Online},
        {"upload", TDeviceColumn::Upload},
        {"download", TDeviceColumn::Download},
        {"total", TDeviceColumn::Total},
    }};
    TDeviceListQuery query;
    if (!sort.isEmpty()) {
        const auto column = std::find_if(columns.begin(), columns.end(),
                                         [&](const auto& entry) { return sort == QLatin1String(entry.first); });
        if (column == columns.end())
            return std::nullopt;
        query.Sort = column->second;
    }
    if (order == QLatin1String("desc"))
        query.Descending = true;
    else if (!order.isEmpty() && order != QLatin1String("asc"))
        return std::nullopt;
    query.Filter = filter;
    bool ok = true;
    if (!offset.isEmpty()) {
        const qulonglong value = offset.toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        query.Offset = static_cast<std::size_t>(value);
    }
    if (!count.isEmpty()) {
        const qulonglong value = count.toULongLong(&ok);
        if (!ok || value == 0 || value > MaxCount)
            return std::nullopt;
        query.Count = static_cast<std::size_t>(value);
    }
    return query;
}

namespace {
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

struct TSortable {
    const TDeviceListRow* Row = nullptr;
    QString Key;  // for the text columns
};

template <class T>
int Compare(const T& x, const T& y)
{
    return x < y ? -1 : y < x ? 1 : 0;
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
    }
    if (order == 0)
        return address < 0;
    return descending ? order > 0 : order < 0;
}

QString JsonRow(const TDeviceListRow& row)
{
    QStringList ipv6;
    for (const TIpAddress& address : row.IPv6)
        ipv6 << JsonString(QString::fromStdString(address.Text()));
    return QStringLiteral("{\"name\":%1,\"ip\":%2,\"ipv6\":[%3],\"mac\":%4,\"interface\":%5,\"online\":%6,"
                          "\"upload\":%7,\"download\":%8}")
        .arg(JsonString(FromStoreText(row.Name)), JsonString(FromStoreText(row.IP)), ipv6.join(QLatin1Char(',')),
             JsonString(FromStoreText(row.MAC)), JsonString(FromStoreText(row.Interface)),
             row.Online ? QStringLiteral("true") : QStringLiteral("false"), QString::number(row.Upload),
             QString::number(row.Download));
}
}

QByteArray DeviceListJson(const std::vector<TDeviceListRow>& rows, const TDeviceListQuery& query)
{
    std::vector<TSortable> shown;
    shown.reserve(rows.size());
    for (const TDeviceListRow& row : rows)
        if (query.Filter.isEmpty() || Matches(row, query.Filter))
            shown.push_back({&row, TextKey(row, query.Sort)});
    const std::size_t first = std::min(query.Offset, shown.size());
    const std::size_t last = first + std::min(query.Count, shown.size() - first);
    // Only the page is put in order: the rows before it are found, not sorted.
    auto before = [&](const TSortable& a, const TSortable& b) { return Before(a, b, query.Sort, query.Descending); };
    const auto begin = shown.begin();
    if (first > 0 && first < shown.size())
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(first), shown.end(), before);
    std::partial_sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last),
                      shown.end(), before);
    QStringList devices;
    for (std::size_t i = first; i < last; ++i)
        devices << JsonRow(*shown[i].Row);
    return QStringLiteral("{\"total\":%1,\"offset\":%2,\"devices\":[%3]}")
        .arg(shown.size())
        .arg(first)
        .arg(devices.join(QLatin1Char(',')))
        .toUtf8();
}
