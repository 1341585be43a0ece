#pragma once

#include "BillingPeriod.h"
#include "LocalTime.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// What the user grid and the limit dialog say of a device's volume limit and of its use
// in the billing period, in the number form of the locale in use (DisplayNumbers).
// Without widgets, so that tables of cases test them.

// The unit the limit dialog shows a limit in: GB for a whole number of them, MB otherwise.
struct TLimitUnit {
    std::int64_t Octets = 0;
    const char* Name = "";
};
TLimitUnit LimitUnitOf(std::int64_t limit);

// The limit as the dialog shows it, without trailing zeros: "10 GB", "1,5 MB".
QString LimitAmountText(std::int64_t limit, const QLocale& locale = QLocale());
// The grid's limit cell: the use in the limit's unit with one decimal, the limit, the
// share in whole percent: "8,2 von 10 GB (82 %)".
QString LimitCellText(std::int64_t use, std::int64_t limit, const QLocale& locale = QLocale());
// "01.12.2026 bis 31.12.2026".
QString PeriodText(const TBillingPeriod& period);
// The use at the period's end if the device goes on as it did so far (the use over the
// part of the period gone by, at `now`, times the whole period); none at its very start.
std::optional<std::int64_t> ProjectedUse(std::int64_t use, const TBillingPeriod& period, const TLocalTime& now);
// The limit cell's tooltip: the period, what is left (or how far it is exceeded) and the
// projection, one a line:
// "Abrechnungszeitraum 01.12.2026 bis 31.12.2026", "Verbleibend: 1,8 GB",
// "Hochrechnung bis 31.12.2026: 15,3 GB".
QString LimitToolTip(std::int64_t use, std::int64_t limit, const TBillingPeriod& period, const TLocalTime& now,
                     const QLocale& locale = QLocale());
// A use on its own: GB with one decimal from 1 GB on, MB with three below.
QString UseText(std::int64_t use, const QLocale& locale = QLocale());
// A device as the dialog names it: its name, or without one its address and MAC.
QString DeviceTitle(const std::string& name, const std::string& ip, const std::string& mac);
