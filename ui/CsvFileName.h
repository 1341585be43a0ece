#pragma once

#include <QDate>
#include <QString>

// A text as part of a file name, of letters, digits, '.', '-' and '_' only (umlauts
// spelt out, every other run of characters one '_'), so that the name suggested for a
// file works on every file system and in a mail attachment; at most 40 characters,
// never beginning with '.'. Empty when nothing of the text is left.
QString SafeFileNamePart(const QString& text);

// "<prefix>-<device>-<from>-<to>.csv" with the dates as YYYY-MM-DD; without the device
// part when device leaves nothing (SafeFileNamePart).
QString CsvFileName(const QString& prefix, const QString& device, const QDate& from, const QDate& to);
