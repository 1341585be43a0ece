/*
 * Runs the --report command. It builds a report request from the parsed start options, taking the
 * history file and the state file from the given folder or from the working folder, and passes it
 * to RunHistoryReport. It writes the resulting text to stdout and returns 0, or 1 when the report
 * fails or stdout does not take all of it.
 */
#include "Report.h"

#include "HistoryReportRun.h"
#include "LocalTime.h"
#include "THistoryStore.h"
#include "TLocalHistory.h"
#include "TStateFile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <filesystem>

int RunReport(int argc, char* argv[], const TStartOptions& options, const std::string& folder)
{
    // The SQLite driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    const QString name = QString::fromUtf8(TLocalHistory::DefaultFileName);
    const QString path = folder.empty() ? name : QDir(QString::fromStdString(folder)).filePath(name);
    TReportRequest request;
    request.From = QString::fromStdString(options.ReportFrom);
    // An empty --to means today by the local clock, written the way history dates are.
    request.To =
        options.ReportTo.empty() ? HistoryDateText(TLocalTime::Now().Day) : QString::fromStdString(options.ReportTo);
    request.Summed = options.ReportSum;
    request.Format = options.ReportFormat == "json" ? TReportFormat::Json : TReportFormat::Csv;
    // Any other unit, including the empty default, keeps whole octets.
    request.Unit = options.ReportUnit == "mb"   ? TReportUnit::Megabytes
                   : options.ReportUnit == "gb" ? TReportUnit::Gigabytes
                                                : TReportUnit::Octets;
    // The names of the devices as the collector saved them last; the file is only read.
    request.Names = TReportNames::FromStateFile(
        folder.empty() ? std::string(TStateFile::DefaultPath)
                       : (std::filesystem::path(folder) / TStateFile::DefaultPath).string());
    const TReportOutcome report = RunHistoryReport(path, request);
    if (!report.Error.isEmpty()) {
        std::fprintf(stderr, "Bericht: %s\n", report.Error.toUtf8().constData());
        return 1;
    }
    const QByteArray& text = report.Text;
    // A short write or a failed flush, as into a closed pipe, counts as failure, and perror adds
    // the system's reason.
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout)
            != static_cast<std::size_t>(text.size())
        || std::fflush(stdout) != 0) {
        std::perror("Bericht");
        return 1;
    }
    return 0;
}
