#include "HistoryReportRun.h"

#include "THistoryReport.h"

TReportOutcome RunHistoryReport(const QString& historyPath, const TReportRequest& request)
{
    THistoryReport report(historyPath);
    QString from = request.From;
    if (from.isEmpty()) {
        from = report.FirstDay();
        if (from.isEmpty() || from > request.To)
            from = request.To;
    }
    const std::vector<THistoryReportRow> rows =
        request.Summed ? report.Summed(from, request.To) : report.Days(from, request.To);
    if (!report.Error().isEmpty())
        return {{}, report.Error()};
    return {HistoryReportText(rows, request.Summed, request.Format).toUtf8(), {}};
}
