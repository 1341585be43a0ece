#pragma once

#include "THistoryQuery.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One device's traffic for its page (/api/device): per hour (48 h), per
// day (60 days) and per billing month, each series oldest first as the history window
// reads it (THistoryQuery), as UTF-8 JSON:
// {"hours": [{"date": "2026-12-10", "hour": 13, "realHours": 1, "upload": ..., "download": ...}],
//  "days": [{"date", "upload", "download"}], "months": [{"date" (its first day), ...}]}.
// Octets are exact integers.
// The same three series as fields of an object: "hours": [...], "days": [...], "months": [...].
QString DeviceSeriesFields(const std::vector<THistoryBucket>& hours, const std::vector<THistoryBucket>& days,
                           const std::vector<THistoryBucket>& months);
QByteArray DeviceHistoryJson(const std::vector<THistoryBucket>& hours, const std::vector<THistoryBucket>& days,
                             const std::vector<THistoryBucket>& months);
