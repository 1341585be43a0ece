/*
 * Copies the routers' figures out of the store and turns them into JSON off the store's thread.
 * TakeRouterList reads each router's totals first and skips a router whose totals do not convert,
 * then copies its texts and port lists. RouterListJson writes each row with its store texts
 * escaped and each direction's ports cut to the largest few.
 */
#include "RouterList.h"

#include "Errors.h"
#include "JsonText.h"
#include "StoreText.h"
#include "TDaten.h"

#include <QStringList>

#include <algorithm>

std::vector<TRouterListRow> TakeRouterList(const TDaten& d)
{
    std::vector<TRouterListRow> routers;
    routers.reserve(d.RouterCount());
    for (std::size_t i = 0; i < d.RouterCount(); ++i) {
        TRouterListRow row;
        // The totals come first, so a conversion error skips the router through continue before
        // any other field is copied, and no partial row reaches the list.
        try {
            row.Upload = d.RouterUpload.Value(i);
            row.Download = d.RouterDownload.Value(i);
        } catch (const EConvertError&) {
            continue;
        }
        row.IP = d.RouterIP[i];
        row.Sequence = d.RouterSequenz.Text(i);
        row.RecordCount = d.RouterRecordCount.Text(i);
        row.Loss = d.RouterPLoss.at(i);
        row.LastFlow = d.RouterTime.at(i);
        row.UploadPorts = d.RouterPortTrafficUL.at(i);
        row.DownloadPorts = d.RouterPortTrafficDL.at(i);
        routers.push_back(std::move(row));
    }
    return routers;
}

namespace {
QString Ports(const TPortList& list, std::size_t maxPorts)
{
    std::vector<TPortEntry> entries = list.Entries();
    // With maxPorts 0 or an empty list nothing is sorted and the array is [].
    const std::size_t shown = std::min(maxPorts, entries.size());
    // Only the first `shown` places are put in order, largest octets first and ties by the lower
    // port: with maxPorts 20 and 500 ports, just the top 20 are sorted.
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown), entries.end(),
                      [](const TPortEntry& a, const TPortEntry& b) {
                          return a.Octets != b.Octets ? a.Octets > b.Octets : a.Port < b.Port;
                      });
    QStringList items;
    for (std::size_t i = 0; i < shown; ++i)
        items << QStringLiteral("{\"port\":%1,\"octets\":%2}").arg(entries[i].Port).arg(entries[i].Octets);
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString Text(const std::string& bytes)
{
    return JsonString(FromStoreText(bytes));
}
}

QByteArray RouterListJson(const std::vector<TRouterListRow>& routers, std::size_t maxPorts)
{
    QStringList items;
    for (const TRouterListRow& row : routers)
        items << QStringLiteral("{\"ip\":%1,\"sequence\":%2,\"records\":%3,\"loss\":%4,\"lastFlow\":%5,"
                                "\"upload\":%6,\"download\":%7,\"ports\":{\"upload\":%8,\"download\":%9}}")
                     .arg(Text(row.IP), Text(row.Sequence), Text(row.RecordCount), Text(row.Loss), Text(row.LastFlow),
                          QString::number(row.Upload), QString::number(row.Download),
                          Ports(row.UploadPorts, maxPorts), Ports(row.DownloadPorts, maxPorts));
    // No routers gives {"routers":[]}.
    return (QStringLiteral("{\"routers\":[") + items.join(QLatin1Char(',')) + QStringLiteral("]}")).toUtf8();
}
