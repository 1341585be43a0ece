// What the site's commands are told, held variable by variable against the event,
// without an event loop or a process.
#include "TDeviceAlerts.h"
#include "BillingPeriod.h"
#include "TDeviceLimits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {
// Turns the variable list into a map so the comparison ignores order; emplace reports false for a
// name already present, so a name given twice fails the test and only its first value is kept.
std::map<std::string, std::string> AsMap(const TCommandRunner::TVariables& variables)
{
    std::map<std::string, std::string> map;
    for (const auto& [name, value] : variables)
        EXPECT_TRUE(map.emplace(name.toStdString(), value.toStdString()).second) << "named twice: " << name.toStdString();
    return map;
}

// Builds a limit event where the MAC, limit, use and period stay fixed, and only the mark, name,
// addresses and reporting address vary between cases.
TLimitEvent Event(int mark, std::string name, std::vector<std::string> ips, std::string ip)
{
    TLimitEvent event;
    event.MAC = "02:00:00:00:00:07";
    event.IP = std::move(ip);
    event.IPs = std::move(ips);
    event.Name = std::move(name);
    event.Limit = 10'485'760;
    event.Use = 8'388'608;
    event.Mark = mark;
    // The period crosses a year boundary, so each end must be formatted with its own year.
    event.Period = {SerialDayOf(2026, 12, 15), SerialDayOf(2027, 1, 14)};
    return event;
}
}

TEST(CommandEnvironment, EveryVariableOfAnEvent)
{
    struct TCase {
        const char* What;
        TCommandRunner::TVariables Variables;
        std::map<std::string, std::string> Expected;
    };
    // The first case has two addresses to show that VEXAL_IPS joins them with one space while
    // VEXAL_IP is the event's own address. A new device gets no percent, limit, use or period
    // variables, and its third argument appears as VEXAL_NAME.
    const TCase cases[] = {
        {"80 % on the second of two addresses",
         LimitCommandEnvironment(Event(80, "Laptop", {"192.168.1.7", "192.168.1.8"}, "192.168.1.8")),
         {{"VEXAL_EVENT", "limit80"},
          {"VEXAL_PERCENT", "80"},
          {"VEXAL_IP", "192.168.1.8"},
          {"VEXAL_IPS", "192.168.1.7 192.168.1.8"},
          {"VEXAL_MAC", "02:00:00:00:00:07"},
          {"VEXAL_NAME", "Laptop"},
          {"VEXAL_LIMIT", "10485760"},
          {"VEXAL_USE", "8388608"},
          {"VEXAL_PERIOD_START", "2026-12-15"},
          {"VEXAL_PERIOD_END", "2027-01-14"}}},
        {"100 % of a device without a name",
         LimitCommandEnvironment(Event(100, "", {"192.168.1.7"}, "192.168.1.7")),
         {{"VEXAL_EVENT", "limit100"},
          {"VEXAL_PERCENT", "100"},
          {"VEXAL_IP", "192.168.1.7"},
          {"VEXAL_IPS", "192.168.1.7"},
          {"VEXAL_MAC", "02:00:00:00:00:07"},
          {"VEXAL_NAME", ""},
          {"VEXAL_LIMIT", "10485760"},
          {"VEXAL_USE", "8388608"},
          {"VEXAL_PERIOD_START", "2026-12-15"},
          {"VEXAL_PERIOD_END", "2027-01-14"}}},
        {"a new device",
         NewDeviceCommandEnvironment("02:1a:2b:3c:4d:5e", "192.168.1.23", "eth1"),
         {{"VEXAL_EVENT", "newdevice"},
          {"VEXAL_IP", "192.168.1.23"},
          {"VEXAL_IPS", "192.168.1.23"},
          {"VEXAL_MAC", "02:1a:2b:3c:4d:5e"},
          {"VEXAL_NAME", "eth1"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Comparing whole maps fails on a missing variable and on an extra one alike. An empty
        // name must still be present, with an empty value.
        EXPECT_EQ(AsMap(c.Variables), c.Expected);
    }
}
