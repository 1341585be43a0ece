/*
 * Writes one device's hourly, daily and monthly buckets as JSON text. Series turns a bucket list
 * into an array of objects, DeviceSeriesFields names the three arrays as fields, and
 * DeviceHistoryJson closes them in braces and encodes the result as UTF-8.
 */
#include "DeviceHistory.h"

#include <QStringList>

namespace {
QString Series(const std::vector<THistoryBucket>& buckets, bool withHour)
{
    QStringList entries;
    for (const THistoryBucket& bucket : buckets) {
        QString entry = QStringLiteral("{\"date\":\"%1\"").arg(bucket.Date.toString(Qt::ISODate));
        // Only the hour series carries "hour" and "realHours"; days and months leave them out.
        if (withHour)
            entry += QStringLiteral(",\"hour\":%1,\"realHours\":%2").arg(bucket.Hour).arg(bucket.RealHours);
        entry += QStringLiteral(",\"upload\":%1,\"download\":%2}").arg(bucket.UL).arg(bucket.DL);
        entries << entry;
    }
    // An empty bucket list gives "[]".
    return QLatin1Char('[') + entries.join(QLatin1Char(',')) + QLatin1Char(']');
}
}

QString DeviceSeriesFields(const std::vector<THistoryBucket>& hours, const std::vector<THistoryBucket>& days,
                           const std::vector<THistoryBucket>& months)
{
    return QStringLiteral("\"hours\":%1,\"days\":%2,\"months\":%3")
        .arg(Series(hours, true), Series(days, false), Series(months, false));
}

QByteArray DeviceHistoryJson(const std::vector<THistoryBucket>& hours, const std::vector<THistoryBucket>& days,
                             const std::vector<THistoryBucket>& months)
{
    return (QLatin1Char('{') + DeviceSeriesFields(hours, days, months) + QLatin1Char('}')).toUtf8();
}
