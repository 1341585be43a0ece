#include "Report.h"

#include "HistoryReportRun.h"
#include "LocalTime.h"
#include "THistoryStore.h"
#include "TLocalHistory.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int RunReport(int argc, char* argv[], const TStartOptions& options, const std::string& folder)
{
    // The SQLite driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    const QString name = QString::fromUtf8(TLocalHistory::DefaultFileName);
    const QString path = folder.empty() ? name : QDir(QString::fromStdString(folder)).filePath(name);
    TReportRequest request;
    request.From = QString::fromStdString(options.ReportFrom);
    request.To =
        options.ReportTo.empty() ? HistoryDateText(TLocalTime::Now().Day) : QString::fromStdString(options.ReportTo);
    request.Summed = options.ReportSum;
    request.Format = options.ReportFormat == "json" ? TReportFormat::Json : TReportFormat::Csv;
    const TReportOutcome report = RunHistoryReport(path, request);
    if (!report.Error.isEmpty()) {
        std::fprintf(stderr, "Bericht: %s\n", report.Error.toUtf8().constData());
        return 1;
    }
    const QByteArray& text = report.Text;
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout)
            != static_cast<std::size_t>(text.size())
        || std::fflush(stdout) != 0) {
        std::perror("Bericht");
        return 1;
    }
    return 0;
}
