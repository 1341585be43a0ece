/*
 * Turns a device's use and volume limit into the texts of the user grid and the limit dialog.
 * LimitUnitOf picks the unit that LimitAmountText, LimitCellText and LimitToolTip all share, so
 * the use and the limit appear in one unit. ProjectedUse extrapolates the use to the end of the
 * billing period for the tooltip.
 */
#include "LimitTexts.h"

#include "DisplayNumbers.h"
#include "LimitCrossing.h"
#include "StoreText.h"

namespace {
constexpr std::int64_t MB = 1'048'576;
constexpr std::int64_t GB = 1024 * MB;

QString InUnit(std::int64_t octets, const TLimitUnit& unit, int decimals, const QLocale& locale)
{
    return DisplayFixed(static_cast<double>(octets) / static_cast<double>(unit.Octets), decimals, locale);
}
}

TLimitUnit LimitUnitOf(std::int64_t limit)
{
    // GB only for a positive limit that divides evenly: 10 GB gives GB, 1.5 GB (1536 MB) gives MB,
    // and 0 gives MB.
    return limit > 0 && limit % GB == 0 ? TLimitUnit{GB, "GB"} : TLimitUnit{MB, "MB"};
}

QString LimitAmountText(std::int64_t limit, const QLocale& locale)
{
    const TLimitUnit unit = LimitUnitOf(limit);
    // The dialog takes three decimals.
    return DisplayShortest(static_cast<double>(limit) / static_cast<double>(unit.Octets), 3, locale) + QLatin1Char(' ')
           + QLatin1String(unit.Name);
}

QString LimitCellText(std::int64_t use, std::int64_t limit, const QLocale& locale)
{
    return QStringLiteral("%1 von %2 (%3 %)")
        .arg(InUnit(use, LimitUnitOf(limit), 1, locale), LimitAmountText(limit, locale))
        .arg(LimitPercentOf(use, limit));
}

QString PeriodText(const TBillingPeriod& period)
{
    return QStringLiteral("%1 bis %2").arg(DisplayDate(period.First), DisplayDate(period.Last));
}

std::optional<std::int64_t> ProjectedUse(std::int64_t use, const TBillingPeriod& period, const TLocalTime& now)
{
    // Last - First + 1 counts the period inclusively. Example: December 1 to 31 gives 31; at noon
    // on December 11, gone is 10.5, so 5 GB used projects to 5 × 31 / 10.5 ≈ 14.8 GB.
    const double gone = static_cast<double>(now.Day - period.First) + now.FractionOfDay();
    const double whole = static_cast<double>(period.Last - period.First + 1);
    // At or before the period's start there is nothing to extrapolate from; once the period has
    // passed, the use stands as it is.
    if (gone <= 0 || whole <= 0)
        return std::nullopt;
    return static_cast<std::int64_t>(static_cast<double>(use) * (gone >= whole ? 1.0 : whole / gone));
}

QString LimitToolTip(std::int64_t use, std::int64_t limit, const TBillingPeriod& period, const TLocalTime& now,
                     const QLocale& locale)
{
    const TLimitUnit unit = LimitUnitOf(limit);
    const QString name = QLatin1Char(' ') + QLatin1String(unit.Name);
    QString tip = QStringLiteral("Abrechnungszeitraum %1").arg(PeriodText(period));
    // A use exactly at the limit reads as zero remaining, not as exceeded.
    if (use <= limit)
        tip += QStringLiteral("\nVerbleibend: ") + InUnit(limit - use, unit, 1, locale) + name;
    else
        tip += QStringLiteral("\nÜberschritten um ") + InUnit(use - limit, unit, 1, locale) + name;
    if (const auto projected = ProjectedUse(use, period, now))
        tip += QStringLiteral("\nHochrechnung bis %1: ").arg(DisplayDate(period.Last))
               + InUnit(*projected, unit, 1, locale) + name;
    return tip;
}

QString UseText(std::int64_t use, const QLocale& locale)
{
    // Exactly 1 GB already switches to the GB form.
    if (use >= GB)
        return DisplayGigabytes(static_cast<double>(use), 1, locale) + QStringLiteral(" GB");
    return DisplayMegabytes(static_cast<double>(use), locale) + QStringLiteral(" MB");
}

QString DeviceTitle(const std::string& name, const std::string& ip, const std::string& mac)
{
    // "-" is the store's mark for a device the name list has not named.
    if (!name.empty() && name != "-")
        return FromStoreText(name);
    return QStringLiteral("%1 (%2)").arg(FromStoreText(ip), FromStoreText(mac));
}
