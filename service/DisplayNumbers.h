#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// Numbers as a person reads them in the windows and the status line: in the number form
// of the locale in use (QLocale(), the system's unless set otherwise), with its decimal
// separator and without thousands separators. Under a German locale 1.5 MiB reads
// "1,500": written with a point, "8.500 von 10.000 MB" would read as eight and a half
// thousand. Files, the database and --report keep TextForms' FormatMegabytes (always a
// point): programs read them.

// `value` with exactly `decimals` digits after the separator.
QString DisplayFixed(double value, int decimals, const QLocale& locale = QLocale());
// Octets as megabytes (1 MB = 1,048,576 octets), three decimals, no unit.
QString DisplayMegabytes(double octets, const QLocale& locale = QLocale());
// Octets as kilobytes (1 kB = 1024 octets) with `decimals` decimals, no unit: the grid's
// counters show three, the log window two.
QString DisplayKilobytes(double octets, int decimals, const QLocale& locale = QLocale());
// Octets as gigabytes (1 GB = 1024 MB) with `decimals` decimals, no unit.
QString DisplayGigabytes(double octets, int decimals, const QLocale& locale = QLocale());
// `value` with at most `decimals` decimals, trailing zeros (and a bare separator) left
// out: a limit of 10 GB reads "10", one of 1.5 MB "1,5".
QString DisplayShortest(double value, int decimals, const QLocale& locale = QLocale());
// A serial day (see CivilDateOf) as a German date, "01.12.2026": the limit texts of the
// grid, the dialog and the status line name a billing period the same way.
QString DisplayDate(std::int64_t day);
