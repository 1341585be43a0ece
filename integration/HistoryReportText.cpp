/*
 * Turns history report rows into CSV or JSON text. HistoryReportText picks the path. JSON goes
 * through JsonReport, with whole octets and every text quoted by JsonString. CSV first becomes a
 * table from HistoryReportTable, with the header first and a "Summe" row last, which CsvText then
 * writes. Table amounts go through ReportAmount, which converts with integer arithmetic. The
 * totals are summed under an overflow check that turns both total cells into "Überlauf" once any
 * addition overflows.
 */
#include "HistoryReportText.h"

#include "CsvText.h"
#include "JsonText.h"

namespace {
QString UnitName(TReportUnit unit)
{
    switch (unit) {
    case TReportUnit::Megabytes: return QStringLiteral("MB");
    case TReportUnit::Gigabytes: return QStringLiteral("GB");
    // Reached for Octets.
    default: return QStringLiteral("Oktette");
    }
}

QString JsonReport(const std::vector<THistoryReportRow>& rows, bool summed)
{
    QString text = QStringLiteral("[");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const THistoryReportRow& row = rows[i];
        // Only the first object opens without a comma, so the array never ends in a trailing
        // comma.
        text += i == 0 ? QStringLiteral("\n  {") : QStringLiteral(",\n  {");
        if (summed)
            text += QStringLiteral("\"from\": %1, \"to\": %2").arg(JsonString(row.From), JsonString(row.To));
        else
            text += QStringLiteral("\"date\": %1").arg(JsonString(row.From));
        // Upload and download are written unquoted as whole octets, whatever unit the CSV would
        // use.
        text += QStringLiteral(", \"ip\": %1, \"mac\": %2, \"name\": %3, \"upload\": %4, \"download\": %5}")
                    .arg(JsonString(row.IP), JsonString(row.MAC), JsonString(row.Name), QString::number(row.UL),
                         QString::number(row.DL));
    }
    // No rows gives "[]" and a newline; otherwise the closing bracket stands on its own line.
    return text + (rows.empty() ? QStringLiteral("]\n") : QStringLiteral("\n]\n"));
}

// A total stays whole while it fits 64 bits; the history's own sums already end the
// report beyond that, so only a total over many devices can get there.
std::int64_t Add(std::int64_t total, std::int64_t octets, bool& overflow)
{
    std::int64_t sum = 0;
    // Once overflow is set, the short-circuit skips the builtin and 0 is returned; the total is
    // then never shown, because the "Summe" row shows "Überlauf" instead.
    overflow = overflow || __builtin_add_overflow(total, octets, &sum);
    return sum;
}
}

QString ReportAmount(std::int64_t octets, TReportUnit unit)
{
    if (unit == TReportUnit::Octets)
        return QString::number(octets);
    // Integer arithmetic, so that no total is off by a rounding of a double.
    const std::int64_t divisor = unit == TReportUnit::Megabytes ? 1LL << 20 : 1LL << 30;
    const bool negative = octets < 0;
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude 2^63 without signed overflow.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(octets) : static_cast<std::uint64_t>(octets);
    const std::uint64_t d = static_cast<std::uint64_t>(divisor);
    std::uint64_t whole = magnitude / d;
    // The remainder is rounded half up to thousandths. For example, 1,234,567 octets in MB gives
    // whole 1 and remainder 185,991; then (185,991,000 + 524,288) / 1,048,576 = 177, so "1,177".
    std::uint64_t thousandths = (magnitude % d * 1000 + d / 2) / d;
    // A remainder just below the divisor rounds to 1000, which carries into the whole part:
    // "2,000", not "1,1000".
    if (thousandths == 1000) {
        ++whole;
        thousandths = 0;
    }
    // The minus sign appears only when the rounded value is not zero, so -1 octet in MB reads
    // "0,000".
    return (negative && (whole != 0 || thousandths != 0) ? QStringLiteral("-") : QString()) + QString::number(whole)
           + QLatin1Char(',') + QStringLiteral("%1").arg(thousandths, 3, 10, QLatin1Char('0'));
}

std::vector<QStringList> HistoryReportTable(const std::vector<THistoryReportRow>& rows, bool summed, TReportUnit unit)
{
    std::vector<QStringList> table;
    // One row per device, plus the header and the total.
    table.reserve(rows.size() + 2);
    QStringList header;
    if (summed)
        header << QStringLiteral("Von") << QStringLiteral("Bis");
    else
        header << QStringLiteral("Datum");
    const QString unitName = UnitName(unit);
    // The name comes last, so that a program reading the columns by their place finds
    // upload and download where they always were.
    header << QStringLiteral("IP") << QStringLiteral("MAC") << QStringLiteral("Upload (%1)").arg(unitName)
           << QStringLiteral("Download (%1)").arg(unitName) << QStringLiteral("Name");
    table.push_back(header);
    std::int64_t totalUp = 0, totalDown = 0;
    bool overflow = false;
    for (const THistoryReportRow& row : rows) {
        QStringList line;
        line << row.From;
        if (summed)
            line << row.To;
        // The cells follow the header's order: From (the date, or "Von"), then To when summed, IP,
        // MAC, upload, download, name.
        line << row.IP << row.MAC << ReportAmount(row.UL, unit) << ReportAmount(row.DL, unit) << row.Name;
        table.push_back(line);
        totalUp = Add(totalUp, row.UL, overflow);
        totalDown = Add(totalDown, row.DL, overflow);
    }
    QStringList total{QStringLiteral("Summe")};
    // An empty cell under "Bis" keeps the totals under their columns.
    if (summed)
        total << QString();
    // A single flag serves both sums, so an overflow in either marks both totals.
    if (overflow)
        total << QString() << QString() << QStringLiteral("Überlauf") << QStringLiteral("Überlauf") << QString();
    else
        total << QString() << QString() << ReportAmount(totalUp, unit) << ReportAmount(totalDown, unit) << QString();
    table.push_back(total);
    return table;
}

QString HistoryReportText(const std::vector<THistoryReportRow>& rows, bool summed, TReportFormat format,
                          TReportUnit unit)
{
    return format == TReportFormat::Json ? JsonReport(rows, summed) : CsvText(HistoryReportTable(rows, summed, unit));
}
