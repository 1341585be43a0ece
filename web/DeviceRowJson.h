#pragma once

#include "BillingPeriod.h"
#include "DeviceList.h"
#include "DeviceUse.h"

#include <QString>

#include <cstdint>

// The JSON texts of the device list and the device page. Octets are exact integers.

// {"key", "name", "ip", "ipv6": [...], "mac", "interface", "online", "upload", "download",
//  "today", "month" (null without `use`), "limit": null or {"octets", "use", "said"}}.
// "key" is the row's key in the store: its IPv4 address, or the IPv6 address text of a
// device known only by IPv6 (the same as "ip").
QString DeviceRowJson(const TDeviceListRow& row, const TDeviceUse* use);
// null or {"octets", "use", "said"}.
QString LimitJson(const std::optional<TDeviceListLimit>& limit);
// The limit's marks: [{"mark": 80, "said": bool, "at": "YYYY-MM-DD HH:MM" or null},
// {"mark": 100, ...}]; [] without a limit.
QString LimitMarksJson(const TDeviceListRow& row);
// "YYYY-MM-DD" of a serial day, quoted.
QString DayJson(std::int64_t day);
// {"from": "YYYY-MM-DD", "to": "YYYY-MM-DD"}, both days included.
QString PeriodJson(const TBillingPeriod& period);
