#pragma once

#include "THistoryReport.h"

#include <QString>
#include <QStringList>

#include <vector>

enum class TReportFormat { Csv, Json };

// What the octets of a CSV report are given in: whole octets, or megabytes (1,048,576
// octets) or gigabytes (1,073,741,824 octets) with three decimals after a decimal comma,
// as a German spreadsheet reads a number. The comma is no separator there: the CSV's is ';'.
enum class TReportUnit { Octets, Megabytes, Gigabytes };

// The octets in the unit, as the CSV writes them ("1234", "1,177").
QString ReportAmount(std::int64_t octets, TReportUnit unit);

// A CSV report as a table, the first row its header: date (or from and to when summed),
// IP, MAC, upload, download, name; after the devices a row "Summe" with the totals of
// all rows. The history window's report table shows exactly these rows.
std::vector<QStringList> HistoryReportTable(const std::vector<THistoryReportRow>& rows, bool summed,
                                            TReportUnit unit = TReportUnit::Octets);

// A report as text. CSV is HistoryReportTable through CsvText; JSON an array of objects
// with the keys date (or from and to when summed), ip, mac, name, upload and download,
// the octets whole numbers whatever the unit (a program reads JSON, and sums itself).
QString HistoryReportText(const std::vector<THistoryReportRow>& rows, bool summed, TReportFormat format,
                          TReportUnit unit = TReportUnit::Octets);
