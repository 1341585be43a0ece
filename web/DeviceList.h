#pragma once

#include "BillingPeriod.h"
#include "DeviceUse.h"
#include "LocalTime.h"
#include "TIpAddress.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TDaten;
class TUserMirror;

// The device list of the web page and its API (/api/devices): every device as the
// window's user grid shows it, taken from the store on its thread in one pass of plain
// copies (the counting waits for it), then sorted, filtered, cut into a page and put
// into text off that thread. A browser asks for one page at a time, so a site of 65,000
// devices never sends them all every few seconds.

// A device's volume limit as the limits keep it for its MAC: the limit, the use of the
// billing period, the highest mark said in it (0, 80 or 100), and when this running
// program said the marks (none when said before a restart, or not said).
struct TDeviceListLimit {
    std::int64_t Octets = 0, Use = 0;
    int Said = 0;
    std::optional<TLocalTime> Told80, Told100;
};

// Texts as the store holds them (bytes); they become text only where a page needs them.
struct TDeviceListRow {
    std::string Name;
    std::string IP;
    std::vector<TIpAddress> IPv6;
    std::string MAC;
    std::string Interface;
    bool Online = false;
    std::int64_t Upload = 0;
    std::int64_t Download = 0;
    // The IPv4 address as a number, for sorting (0 for a device known only by IPv6).
    std::uint32_t IPValue = 0;
    // Set by the snapshot for a device whose MAC has a limit.
    std::optional<TDeviceListLimit> Limit;
};

// Every user row whose totals are numbers; a row with a damaged total is left out (the
// window reports it).
std::vector<TDeviceListRow> TakeDeviceList(const TDaten& daten);
// The same from a copy of the users (made in bounded steps on the store's thread), off
// that thread.
std::vector<TDeviceListRow> TakeDeviceList(const TUserMirror& users);

enum class TDeviceColumn { Name, IP, IPv6, MAC, Interface, Online, Upload, Download, Total, Today, Month, Limit };

struct TDeviceListQuery {
    TDeviceColumn Sort = TDeviceColumn::IP;
    bool Descending = false;
    // Devices whose name, addresses, MAC or interface hold this text, case ignored.
    QString Filter;
    std::size_t Offset = 0;
    std::size_t Count = 100;

    // The largest page one answer holds.
    static constexpr std::size_t MaxCount = 1000;
    // From the query parameters sort (name, ip, ipv6, mac, interface, online, upload,
    // download, total, today, month, limit: by the share of the limit used, devices
    // without one after all others), order (asc, desc), filter, offset and count;
    // nothing when one of them is not understood.
    static std::optional<TDeviceListQuery> FromParameters(const QString& sort, const QString& order,
                                                          const QString& filter, const QString& offset,
                                                          const QString& count);
};

// What the list shows beside the rows: each row's use in the rows' order (null without
// a history), and the day and billing period it is of.
struct TDeviceListUse {
    const std::vector<TDeviceUse>* Rows = nullptr;
    std::int64_t Day = 0;
    TBillingPeriod Period;
};

// {"day": "YYYY-MM-DD", "period": {"from", "to"}, "total": devices that pass the filter,
// "offset": ..., "devices": [row as DeviceRowJson, ...]} as UTF-8.
QByteArray DeviceListJson(const std::vector<TDeviceListRow>& rows, const TDeviceListQuery& query,
                          const TDeviceListUse& use = {});
