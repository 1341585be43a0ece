/*
 * Builds the JSON texts of the device list and device page by hand with QString::arg. Serial days
 * become dates through CivilDateOf, and octet counts are written as exact integers with
 * QString::number. Store bytes pass through FromStoreText and JsonString, and a missing use, limit
 * or time becomes null. DeviceRowJson embeds LimitJson in each row, and LimitMarksJson builds the
 * two marks from the row's limit with MarkJson.
 */
#include "DeviceRowJson.h"

#include "JsonText.h"
#include "LimitCrossing.h"
#include "StoreText.h"

#include <QStringList>

namespace {
// Each part is zero-padded to its width but never cut: year 987, month 3, day 7 gives 0987-03-07.
QString DateText(std::int64_t day)
{
    const TCivilDate date = CivilDateOf(day);
    return QStringLiteral("%1-%2-%3")
        .arg(date.Year, 4, 10, QLatin1Char('0'))
        .arg(date.Month, 2, 10, QLatin1Char('0'))
        .arg(date.Day, 2, 10, QLatin1Char('0'));
}

QString Number(const std::optional<std::int64_t>& value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString MarkJson(int mark, bool said, const std::optional<TLocalTime>& told)
{
    QString at = QStringLiteral("null");
    // A time is written only for a mark that was said and whose time this running program knows;
    // otherwise "at" stays null.
    if (said && told) {
        // Whole minutes of the day, seconds dropped: MsOfDay 45,015,000 gives 750 minutes, which
        // is written as 12:30.
        const int minutes = told->MsOfDay / 60'000;
        at = QStringLiteral("\"%1 %2:%3\"")
                 .arg(DateText(told->Day))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("{\"mark\":%1,\"said\":%2,\"at\":%3}")
        .arg(mark)
        .arg(said ? QStringLiteral("true") : QStringLiteral("false"), at);
}
}

QString LimitJson(const std::optional<TDeviceListLimit>& limit)
{
    if (!limit)
        return QStringLiteral("null");
    return QStringLiteral("{\"octets\":%1,\"use\":%2,\"said\":%3}")
        .arg(QString::number(limit->Octets), QString::number(limit->Use), QString::number(limit->Said));
}

QString DayJson(std::int64_t day)
{
    return QLatin1Char('"') + DateText(day) + QLatin1Char('"');
}

QString PeriodJson(const TBillingPeriod& period)
{
    return QStringLiteral("{\"from\":%1,\"to\":%2}").arg(DayJson(period.First), DayJson(period.Last));
}

QString DeviceRowJson(const TDeviceListRow& row, const TDeviceUse* use)
{
    QStringList ipv6;
    for (const TIpAddress& address : row.IPv6)
        ipv6 << JsonString(QString::fromStdString(address.Text()));
    // Built once because it fills both "key" and "ip".
    const QString ip = JsonString(FromStoreText(row.IP));
    // The key is the store's key of the row, its "ip" (also a device known only by IPv6).
    return QStringLiteral("{\"key\":") + ip
        + QStringLiteral(",\"name\":%1,\"ip\":%2,\"ipv6\":[%3],\"mac\":%4,\"interface\":%5,\"online\":%6,"
                         "\"upload\":%7,\"download\":%8,\"today\":%9,")
              .arg(JsonString(FromStoreText(row.Name)), ip, ipv6.join(QLatin1Char(',')),
                   JsonString(FromStoreText(row.MAC)), JsonString(FromStoreText(row.Interface)),
                   row.Online ? QStringLiteral("true") : QStringLiteral("false"), QString::number(row.Upload),
                   QString::number(row.Download), Number(use ? std::optional(use->Today) : std::nullopt))
        + QStringLiteral("\"month\":%1,\"limit\":%2}")
              .arg(Number(use ? std::optional(use->Month) : std::nullopt), LimitJson(row.Limit));
}

QString LimitMarksJson(const TDeviceListRow& row)
{
    if (!row.Limit)
        return QStringLiteral("[]");
    // A mark counts as said once Said has reached it: Said 80 gives the first said and the second
    // not, and Said 100 gives both.
    return QStringLiteral("[%1,%2]")
        .arg(MarkJson(LimitWarningMark, row.Limit->Said >= LimitWarningMark, row.Limit->Told80),
             MarkJson(LimitReachedMark, row.Limit->Said >= LimitReachedMark, row.Limit->Told100));
}
