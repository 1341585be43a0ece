/*
 * Formats numbers for display. Every numeric helper goes through `DisplayFixed`, which uses the
 * locale's decimal separator without group separators. The unit helpers divide by binary powers,
 * and `DisplayDate` ignores the locale.
 */
#include "DisplayNumbers.h"

#include "BillingPeriod.h"

QString DisplayFixed(double value, int decimals, const QLocale& locale)
{
    // A copy, so the caller's locale keeps its number options.
    QLocale form = locale;
    form.setNumberOptions(form.numberOptions() | QLocale::OmitGroupSeparator);
    return form.toString(value, 'f', decimals);
}

QString DisplayMegabytes(double octets, const QLocale& locale)
{
    return DisplayFixed(octets / 1'048'576.0, 3, locale);
}

QString DisplayKilobytes(double octets, int decimals, const QLocale& locale)
{
    return DisplayFixed(octets / 1024.0, decimals, locale);
}

QString DisplayGigabytes(double octets, int decimals, const QLocale& locale)
{
    return DisplayFixed(octets / 1'073'741'824.0, decimals, locale);
}

QString DisplayShortest(double value, int decimals, const QLocale& locale)
{
    QString text = DisplayFixed(value, decimals, locale);
    const QString point = locale.decimalPoint();
    const QString zero = locale.zeroDigit();
    // With group separators omitted, the last separator found is the decimal one.
    const qsizetype at = text.lastIndexOf(point);
    // Returns unchanged when there are no decimals or no separator. The empty-zero check also
    // keeps the loop below from never shrinking `end`.
    if (decimals <= 0 || at < 0 || zero.isEmpty())
        return text;
    qsizetype end = text.size();
    while (end >= at + point.size() + zero.size() && QStringView(text).sliced(end - zero.size(), zero.size()) == zero)
        end -= zero.size();
    if (end == at + point.size())
        end = at;
    text.truncate(end);
    return text;
}

QString DisplayDate(std::int64_t day)
{
    const TCivilDate date = CivilDateOf(day);
    // Day and month are padded to two digits; the year is not padded.
    return QStringLiteral("%1.%2.%3")
        .arg(date.Day, 2, 10, QLatin1Char('0'))
        .arg(date.Month, 2, 10, QLatin1Char('0'))
        .arg(date.Year);
}
