#pragma once

#include "HistoryReportText.h"

#include <QByteArray>
#include <QString>

// One report from the history file, as `--report` prints it and the web page hands it
// out: the same rows, the same text. An empty From starts at the first day in the file
// (a file without traffic up to To gives an empty report, not an error).
struct TReportRequest {
    QString From;  // YYYY-MM-DD, or empty
    QString To;    // YYYY-MM-DD
    bool Summed = false;
    TReportFormat Format = TReportFormat::Csv;
};

struct TReportOutcome {
    QByteArray Text;  // UTF-8
    QString Error;    // why there is no report; empty when there is one
};

TReportOutcome RunHistoryReport(const QString& historyPath, const TReportRequest& request);
