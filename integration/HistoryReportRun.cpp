/*
 * Reads a report's rows from the history file, names each row's device, and turns the rows into
 * UTF-8 text; a reader error comes back in place of rows or text.
 */
#include "HistoryReportRun.h"

#include "THistoryReport.h"

TReportRows ReadHistoryReport(const QString& historyPath, const TReportRequest& request)
{
    THistoryReport report(historyPath);
    QString from = request.From;
    if (from.isEmpty()) {
        from = report.FirstDay();
        // YYYY-MM-DD texts order as dates, so a first day after To, or none, becomes To itself.
        if (from.isEmpty() || from > request.To)
            from = request.To;
    }
    TReportRows result;
    result.Rows = request.Summed ? report.Summed(from, request.To) : report.Days(from, request.To);
    // The error is checked only after reading, and any rows read are dropped with it.
    if (!report.Error().isEmpty())
        return {{}, report.Error()};
    for (THistoryReportRow& row : result.Rows)
        row.Name = request.Names.Of(row.IP, row.MAC);
    return result;
}

TReportOutcome RunHistoryReport(const QString& historyPath, const TReportRequest& request)
{
    const TReportRows report = ReadHistoryReport(historyPath, request);
    if (!report.Error.isEmpty())
        return {{}, report.Error};
    return {HistoryReportText(report.Rows, request.Summed, request.Format, request.Unit).toUtf8(), {}};
}
