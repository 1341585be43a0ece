#pragma once

#include <QString>

// A JSON string of any text: quotes, backslashes and control characters escaped, so
// that whatever the LAN sent reads back as the same text. Numbers are written by hand
// beside it (QString::number): a JSON library's numbers are doubles and would round
// totals beyond 2^53.
QString JsonString(const QString& text);
