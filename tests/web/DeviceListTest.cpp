/*
 * Builds a small site in TDaten, turns it into rows with TakeDeviceList and reads back the JSON of
 * DeviceListJson. The query comes from TDeviceListQuery::FromParameters, and the usage figures
 * from a TDeviceListUse. The tests cover sorting, filtering, paging and refused parameters, the
 * exact return of any text and of large totals, sorting by usage and by the share of the limit,
 * the limit marks, and rows built from a TUserMirror matching the store's own rows.
 */
#include "DeviceList.h"
#include "DeviceRowJson.h"
#include "MirrorCases.h"
#include "TDaten.h"
#include "TIpAddress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// One fixed moment serves as every device's arrival time and as the time a limit mark was said.
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Five devices; .10 comes after .9 by number, not by text.
TDaten Site()
{
    // Each device gets its MAC from the user count plus 10. So .10 gets ...:10, .9 gets ...:11 and
    // .2 gets ...:12, which the MAC filter case relies on.
    TDaten d;
    const struct {
        const char* IP;
        const char* Name;
        const char* Device;
        std::int64_t UL, DL;
        const char* Status;
    } devices[] = {
        {"192.168.1.10", "Kasse", "eth0", 100, 9000, "1"},
        {"192.168.1.9", "drucker", "eth0", 5000, 10, "0"},
        {"192.168.1.2", "Büro-PC", "wlan0", 7000, 7000, "1"},
        {"192.168.1.30", "-", "wlan0", 0, 0, "0"},
        {"10.0.0.1", "Router", "eth1", 1, 2, "1"},
    };
    for (const auto& device : devices) {
        d.AddUser(device.IP, "02:00:00:00:00:" + std::to_string(d.UserCount() + 10), device.Device, Noon);
        // AddUser appends, so the new device is the last row.
        const std::size_t row = d.UserCount() - 1;
        d.SetUserName(row, device.Name);
        d.UserUL.SetValue(row, device.UL);
        d.UserDL.SetValue(row, device.DL);
        // Status "1" counts as online for the "online" sort: the three with "1" come first when
        // descending.
        d.UserStatus[row] = device.Status;
    }
    return d;
}

// A parse failure fails the test and yields an empty object, so the checks that follow fail as
// well rather than crash.
QJsonObject Answer(const TDaten& d, const TDeviceListQuery& query)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(DeviceListJson(TakeDeviceList(d), query), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

// The addresses in the order the answer lists them, after sorting and paging.
std::vector<std::string> Addresses(const QJsonObject& answer)
{
    std::vector<std::string> ips;
    for (const QJsonValue& device : answer[QStringLiteral("devices")].toArray())
        ips.push_back(device[QStringLiteral("ip")].toString().toStdString());
    return ips;
}
}

// The total counts the matches before paging, so paged and out-of-range cases still report 5.
TEST(DeviceList, SortsFiltersAndPages)
{
    struct {
        const char* Sort;
        const char* Order;
        const char* Filter;
        const char* Offset;
        const char* Count;
        int Total;
        std::vector<std::string> Shown;
    } const cases[] = {
        {"", "", "", "", "", 5, {"10.0.0.1", "192.168.1.2", "192.168.1.9", "192.168.1.10", "192.168.1.30"}},
        {"ip", "desc", "", "", "", 5, {"192.168.1.30", "192.168.1.10", "192.168.1.9", "192.168.1.2", "10.0.0.1"}},
        {"name", "", "", "", "", 5, {"192.168.1.30", "192.168.1.2", "192.168.1.9", "192.168.1.10", "10.0.0.1"}},
        {"download", "desc", "", "", "2", 5, {"192.168.1.10", "192.168.1.2"}},
        {"upload", "desc", "", "", "", 5, {"192.168.1.2", "192.168.1.9", "192.168.1.10", "10.0.0.1", "192.168.1.30"}},
        {"total", "desc", "", "1", "2", 5, {"192.168.1.10", "192.168.1.9"}},
        {"online", "desc", "", "", "", 5, {"10.0.0.1", "192.168.1.2", "192.168.1.10", "192.168.1.9", "192.168.1.30"}},
        {"interface", "", "", "", "", 5, {"192.168.1.9", "192.168.1.10", "10.0.0.1", "192.168.1.2", "192.168.1.30"}},
        {"", "", "WLAN", "", "", 2, {"192.168.1.2", "192.168.1.30"}},
        {"", "", "büro", "", "", 1, {"192.168.1.2"}},
        {"", "", "02:00:00:00:00:12", "", "", 1, {"192.168.1.2"}},
        {"", "", "nichts", "", "", 0, {}},
        {"ip", "", "", "3", "10", 5, {"192.168.1.10", "192.168.1.30"}},
        {"ip", "", "", "99", "10", 5, {}},
    };
    const TDaten d = Site();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Sort) + " " + c.Order + " filter " + c.Filter + " from " + c.Offset);
        const auto query = TDeviceListQuery::FromParameters(QString::fromUtf8(c.Sort), QString::fromUtf8(c.Order),
                                                            QString::fromUtf8(c.Filter), QString::fromUtf8(c.Offset),
                                                            QString::fromUtf8(c.Count));
        ASSERT_TRUE(query);
        const QJsonObject answer = Answer(d, *query);
        EXPECT_EQ(answer[QStringLiteral("total")].toInt(), c.Total);
        EXPECT_EQ(Addresses(answer), c.Shown);
    }
}

// FromParameters returns nothing for an unknown sort key or order, a negative or non-numeric
// offset, a count of 0 or 1001, or a count in exponent notation. The other tests accept counts of
// 2 and 10.
TEST(DeviceList, RefusesQueriesItDoesNotUnderstand)
{
    struct {
        const char *Sort, *Order, *Offset, *Count;
    } const cases[] = {
        {"umsatz", "", "", ""}, {"ip", "up", "", ""}, {"", "", "-1", ""},     {"", "", "x", ""},
        {"", "", "", "0"},      {"", "", "", "1001"}, {"", "", "", "1e3"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(TDeviceListQuery::FromParameters(QString::fromUtf8(c.Sort), QString::fromUtf8(c.Order), {},
                                                      QString::fromUtf8(c.Offset), QString::fromUtf8(c.Count)))
            << c.Sort << " " << c.Order << " " << c.Offset << " " << c.Count;
}

// Names, MACs and interfaces come from the LAN and the name list: whatever they hold
// reads back from the JSON as the same text, and totals beyond 2^53 stay exact.
TEST(DeviceList, EveryTextAndTotalReadsBackAsItWas)
{
    // The third string spans the literal's 14 characters plus its terminating zero, so it ends in
    // a NUL byte that must also survive.
    const std::vector<std::string> hostile = {
        "<img src=x onerror=alert(1)>", "</script><script>alert(1)</script>", "\"quoted\" \\ back",
        std::string("tab\there\nline\x01", 15), "Grüße", "{\"total\":0}",
    };
    TDaten d;
    for (const std::string& text : hostile) {
        // Each text serves as both interface and name, on .1 to .6, all sharing one MAC.
        d.AddUser("192.168.1." + std::to_string(d.UserCount() + 1), "02:00:00:00:00:01", text, Noon);
        d.SetUserName(d.UserCount() - 1, text);
    }
    d.UserDL.SetValue(0, 9'007'199'254'740'993);  // 2^53 + 1
    // Row 1 is the second device, checked for its IPv6 list at the end.
    d.LearnIPv6(1, *TIpAddress::Parse("2001:db8::7"), Noon);
    const QByteArray json = DeviceListJson(TakeDeviceList(d), {});
    const QJsonArray devices = QJsonDocument::fromJson(json).object()[QStringLiteral("devices")].toArray();
    // Asserted before indexing, since a short array would otherwise be read out of range.
    ASSERT_EQ(devices.size(), static_cast<int>(hostile.size()));
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i]);
        const QJsonObject device = devices[static_cast<int>(i)].toObject();
        EXPECT_EQ(device[QStringLiteral("name")].toString().toStdString(), hostile[i]);
        EXPECT_EQ(device[QStringLiteral("interface")].toString().toStdString(), hostile[i]);
    }
    EXPECT_TRUE(json.contains("\"download\":9007199254740993")) << "an exact integer, not a double";
    EXPECT_EQ(devices[1].toObject()[QStringLiteral("ipv6")].toArray().first().toString(), "2001:db8::7");
}

// The use today and in the period, and the share of the limit, as sort keys: ties and
// devices without a figure keep the order of their address; devices without a limit
// come after every limited one in ascending order.
TEST(DeviceList, SortsByTodayMonthAndTheShareOfTheLimitUsed)
{
    std::vector<TDeviceListRow> rows = TakeDeviceList(Site());  // .10, .9, .2, .30, 10.0.0.1
    const std::vector<TDeviceUse> uses = {{5, 500}, {50, 60}, {20, 70}, {0, 0}, {20, 1000}};
    // The share comes from the limit's own usage figure, not from the month: .9 50/100, .10
    // 900/1000, .2 20/10. Using the month instead would put .10 (500/1000) before .9 (60/100).
    rows[0].Limit = TDeviceListLimit{1000, 900, 80, Noon, std::nullopt};
    rows[1].Limit = TDeviceListLimit{100, 50, 0, std::nullopt, std::nullopt};
    rows[2].Limit = TDeviceListLimit{10, 20, 100, std::nullopt, std::nullopt};
    struct {
        const char *Sort, *Order;
        bool WithUse;
        std::vector<std::string> Shown;
    } const cases[] = {
        {"today", "", true, {"192.168.1.30", "192.168.1.10", "10.0.0.1", "192.168.1.2", "192.168.1.9"}},
        {"today", "desc", true, {"192.168.1.9", "10.0.0.1", "192.168.1.2", "192.168.1.10", "192.168.1.30"}},
        {"month", "desc", true, {"10.0.0.1", "192.168.1.10", "192.168.1.2", "192.168.1.9", "192.168.1.30"}},
        {"month", "", false, {"10.0.0.1", "192.168.1.2", "192.168.1.9", "192.168.1.10", "192.168.1.30"}},
        {"limit", "", true, {"192.168.1.9", "192.168.1.10", "192.168.1.2", "10.0.0.1", "192.168.1.30"}},
        {"limit", "desc", true, {"10.0.0.1", "192.168.1.30", "192.168.1.2", "192.168.1.10", "192.168.1.9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Sort) + " " + c.Order + (c.WithUse ? "" : " without a history"));
        const auto query =
            TDeviceListQuery::FromParameters(QString::fromUtf8(c.Sort), QString::fromUtf8(c.Order), {}, {}, {});
        ASSERT_TRUE(query);
        // A null pointer means no history. The period comes from billing day 1 and today's date.
        const TDeviceListUse use{c.WithUse ? &uses : nullptr, Noon.Day, BillingPeriodOf(1, Noon.Day)};
        const QJsonObject answer = QJsonDocument::fromJson(DeviceListJson(rows, *query, use)).object();
        EXPECT_EQ(Addresses(answer), c.Shown);
    }
}

// A limited device shows its limit, its use and the mark said; its page the marks, with
// the time this program said them.
TEST(DeviceList, ALimitedDeviceShowsItsLimitAndMarks)
{
    std::vector<TDeviceListRow> rows = TakeDeviceList(Site());
    // A limit of 1000 octets with 900 used; the mark 80 was said at Noon.
    rows[0].Limit = TDeviceListLimit{1000, 900, 80, Noon, std::nullopt};
    const QJsonArray devices =
        QJsonDocument::fromJson(DeviceListJson(rows, {})).object()[QStringLiteral("devices")].toArray();
    const auto limited = std::find_if(devices.begin(), devices.end(), [](const QJsonValue& device) {
        return device[QStringLiteral("ip")].toString() == QStringLiteral("192.168.1.10");
    });
    ASSERT_NE(limited, devices.end());
    const QJsonObject limit = (*limited)[QStringLiteral("limit")].toObject();
    EXPECT_EQ(limit[QStringLiteral("octets")].toInteger(), 1000);
    EXPECT_EQ(limit[QStringLiteral("use")].toInteger(), 900);
    EXPECT_EQ(limit[QStringLiteral("said")].toInt(), 80);
    EXPECT_TRUE(devices[0][QStringLiteral("limit")].isNull()) << "10.0.0.1 has none";

    const QJsonArray marks = QJsonDocument::fromJson(LimitMarksJson(rows[0]).toUtf8()).array();
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0][QStringLiteral("mark")].toInt(), 80);
    EXPECT_TRUE(marks[0][QStringLiteral("said")].toBool());
    // The moment the mark was said, in local time to the minute.
    EXPECT_EQ(marks[0][QStringLiteral("at")].toString(), QStringLiteral("2026-12-10 12:00"));
    EXPECT_EQ(marks[1][QStringLiteral("mark")].toInt(), 100);
    EXPECT_FALSE(marks[1][QStringLiteral("said")].toBool());
    EXPECT_TRUE(marks[1][QStringLiteral("at")].isNull());
    // A device without a limit has no marks.
    EXPECT_EQ(LimitMarksJson(rows[1]), QStringLiteral("[]"));
}

// The rows made off the store's thread from its copy of the users are the ones the store
// gives at once, after any change since the copy was last brought up to date: every
// row, in the store's order, every field as the page shows it.
TEST(DeviceList, RowsFromTheCopyOfTheUsersAreTheStores)
{
    TDeviceListQuery all;
    // With the largest count, no page cuts off rows the comparison needs.
    all.Count = TDeviceListQuery::MaxCount;
    for (const MirrorCases::TChange& change : MirrorCases::Changes) {
        SCOPED_TRACE(change.Name);
        // Each change starts from a fresh site and a fresh mirror, so no case inherits state from
        // another.
        TDaten d = MirrorCases::Site();
        TUserMirror mirror;
        MirrorCases::RefreshAround(mirror, d, change);
        const std::vector<TDeviceListRow> expected = TakeDeviceList(d);
        const std::vector<TDeviceListRow> rows = TakeDeviceList(mirror);
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(expected[i].IP);
            EXPECT_EQ(rows[i].IP, expected[i].IP);
            EXPECT_EQ(rows[i].IPValue, expected[i].IPValue);
            EXPECT_EQ(rows[i].IPv6, expected[i].IPv6);
        }
        // Comparing the whole JSON also covers every field the loop above does not check.
        EXPECT_EQ(DeviceListJson(rows, all), DeviceListJson(expected, all));
    }
}
