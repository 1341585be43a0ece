#include "DeviceHistory.h"
#include "DeviceList.h"
#include "DeviceRowJson.h"
#include "DeviceUse.h"
#include "THistoryQuery.h"
#include "WebAnswers.h"
#include "WebRoutes.h"

#include <algorithm>

namespace {
// {"device": row, "day", "period", "limit", "marks", "hours", "days", "months"}: the
// series read with a connection of the calling thread's own, empty without a history.
QByteArray DevicePageJson(const TWebSnapshot& snapshot, const TDeviceListRow& row, const std::optional<TDeviceUse>& use,
                          const QString& historyPath)
{
    std::vector<THistoryBucket> hours, days, months;
    if (!historyPath.isEmpty()) {
        THistoryQuery query(historyPath);
        hours = query.Hourly(row.IP, row.MAC, snapshot.Now);
        days = query.Daily(row.IP, row.MAC, snapshot.Now);
        months = query.Monthly(row.IP, row.MAC, snapshot.Now, snapshot.BillingDay);
    }
    const TUseMoment moment = snapshot.Moment();
    // The row's "limit" is repeated beside its marks.
    return QStringLiteral("{\"device\":%1,\"day\":%2,\"period\":%3,\"limit\":%4,\"marks\":%5,%6}")
        .arg(DeviceRowJson(row, use ? &*use : nullptr), DayJson(moment.Day), PeriodJson(moment.Period),
             LimitJson(row.Limit), LimitMarksJson(row), DeviceSeriesFields(hours, days, months))
        .toUtf8();
}
}

namespace {
// A snapshot of the store, and the history's part of the use brought up to it. When the
// history is read, the rows are taken once more after the read: a write that ended in
// between has marks newer than the first rows' totals, and those rows would count all
// they hold as new.
std::shared_ptr<const TWebSnapshot> Taken(TStoreSnapshot<TWebSnapshot>& snapshots, THistoryUse& history)
{
    auto snapshot = snapshots.Fresh();
    if (snapshot && history.Refresh(snapshot->Moment()))
        if (auto later = snapshots.Fresh())
            snapshot = std::move(later);
    return snapshot;
}
}

void AddDeviceRoutes(TWebServer& server, std::shared_ptr<TStoreSnapshot<TWebSnapshot>> snapshots,
                     const QString& historyPath)
{
    // The history's part of the use, read off the store's thread by the request that
    // finds it out of date, kept for all requests.
    auto history = std::make_shared<THistoryUse>(historyPath);
    server.Get("/api/devices", [snapshots, history](const TWebRequest& request) {
        const auto query = TDeviceListQuery::FromParameters(
            WebParameter(request, "sort"), WebParameter(request, "order"), WebParameter(request, "filter"),
            WebParameter(request, "offset"), WebParameter(request, "count"));
        if (!query)
            return TWebAnswer::Text(400, "Unbekannte Sortierung, Reihenfolge oder Seite.");
        const auto snapshot = Taken(*snapshots, *history);
        if (!snapshot)
            return StoreUnavailable();
        const TUseMoment moment = snapshot->Moment();
        const auto uses = history->UseOf(snapshot->Devices);
        const TDeviceListUse use{uses ? &*uses : nullptr, moment.Day, moment.Period};
        return JsonAnswer(DeviceListJson(snapshot->Devices, *query, use));
    });
    // It reads the history file: on the slow worker, so a file that is slow to read never
    // holds the list, the other pages or the metrics.
    server.GetSlow("/api/device", [snapshots, history, historyPath](const TWebRequest& request) {
        // "key" and "ip" name the row alike: its IPv4 address, or the IPv6 address text
        // of a device known only by IPv6.
        std::string key = request.Parameter("key");
        if (key.empty())
            key = request.Parameter("ip");
        if (key.empty())
            return TWebAnswer::Text(400, "ip oder key fehlt.");
        const auto snapshot = Taken(*snapshots, *history);
        if (!snapshot)
            return StoreUnavailable();
        const auto& rows = snapshot->Devices;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const TDeviceListRow& r) { return r.IP == key; });
        if (row == rows.end())
            return TWebAnswer::Text(404, "Kein Gerät mit dieser Adresse.");
        return JsonAnswer(DevicePageJson(*snapshot, *row, history->UseOf(*row), historyPath));
    });
}
