#pragma once

#include "HistoryReportText.h"
#include "TReportNames.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One report from the history file, as `--report` prints it, the web page hands it out
// and the report window shows and saves it: the same rows, the same text. An empty From
// starts at the first day in the file (a file without traffic up to To gives an empty
// report, not an error).
struct TReportRequest {
    QString From;  // YYYY-MM-DD, or empty
    QString To;  // YYYY-MM-DD
    bool Summed = false;
    TReportFormat Format = TReportFormat::Csv;
    TReportUnit Unit = TReportUnit::Octets;  // CSV only
    TReportNames Names;
};

// The rows of a report, each with its device's name.
struct TReportRows {
    std::vector<THistoryReportRow> Rows;
    QString Error;  // why there is no report; empty when there is one
};

TReportRows ReadHistoryReport(const QString& historyPath, const TReportRequest& request);

struct TReportOutcome {
    QByteArray Text;  // UTF-8
    QString Error;  // why there is no report; empty when there is one
};

TReportOutcome RunHistoryReport(const QString& historyPath, const TReportRequest& request);
