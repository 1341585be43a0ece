/*
 * Builds the suggested CSV file name from a prefix, a device name and two dates. SafeFileNamePart
 * walks the text once: it spells out umlauts, keeps ASCII letters, digits and separators, and
 * folds each run of other characters into one '_'. It then cuts the result and trims separators
 * from both ends, and CsvFileName joins the pieces with '-'.
 */
#include "CsvFileName.h"

namespace {
constexpr qsizetype MaxPart = 40;

bool Separator(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
}

QString SpeltOut(QChar c)
{
    switch (c.unicode()) {
    case u'ä': return QStringLiteral("ae");
    case u'ö': return QStringLiteral("oe");
    case u'ü': return QStringLiteral("ue");
    case u'Ä': return QStringLiteral("Ae");
    case u'Ö': return QStringLiteral("Oe");
    case u'Ü': return QStringLiteral("Ue");
    case u'ß': return QStringLiteral("ss");
    default: return {};
    }
}

bool Safe(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || Separator(c);
}
}

QString SafeFileNamePart(const QString& text)
{
    QString part;
    for (const QChar c : text) {
        // Example: "Büro PC!" gives "Buero_PC_", which the trim below turns into "Buero_PC".
        if (const QString spelt = SpeltOut(c); !spelt.isEmpty())
            part += spelt;
        else if (Safe(c))
            part += c;
        else if (!part.endsWith(QLatin1Char('_')))
            part += QLatin1Char('_');
    }
    // The cut comes before the trim, so a separator left at the cut is trimmed too, and the result
    // may be shorter than 40.
    part.truncate(MaxPart);
    // No hidden file, and no name that begins or ends in a stray separator.
    while (!part.isEmpty() && Separator(part.front()))
        part.remove(0, 1);
    while (!part.isEmpty() && Separator(part.back()))
        part.chop(1);
    return part;
}

QString CsvFileName(const QString& prefix, const QString& device, const QDate& from, const QDate& to)
{
    const QString part = SafeFileNamePart(device);
    return prefix + (part.isEmpty() ? QString() : QLatin1Char('-') + part) + QLatin1Char('-')
           + from.toString(Qt::ISODate) + QLatin1Char('-') + to.toString(Qt::ISODate) + QStringLiteral(".csv");
}
