#include "RouterList.h"
#include "TDaten.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// The router page shows what the router grid and the port charts show: a router with a
// damaged total is left out, the ports of each direction come largest first and are
// cut at the bound, and totals stay exact.
TEST(RouterList, RoutersWithTheirLargestPortsFirst)
{
    const TLocalTime noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    TDaten d;
    d.AddRouter("192.168.1.1", 41, noon);
    d.AddRouter("192.168.1.2", 7, noon);
    d.AddRouter("192.168.1.3", 9, noon);
    d.RouterUpload.SetValue(0, 9'007'199'254'740'993);
    d.RouterDownload.SetValue(0, 20);
    d.RouterPLoss[0] = "3";
    for (const auto& [port, octets] : {std::pair{80, 500}, {443, 9000}, {53, 9000}, {22, 10}})
        d.RouterPortTrafficUL[0].Add(port, octets);
    d.RouterPortTrafficDL[0].Add(443, 1);
    d.RouterDownload.Set(1, "kaputt");

    const QByteArray json = RouterListJson(TakeRouterList(d), 3);
    const QJsonArray routers = QJsonDocument::fromJson(json).object()[QStringLiteral("routers")].toArray();
    ASSERT_EQ(routers.size(), 2) << "the damaged one is left out";
    EXPECT_EQ(routers[0][QStringLiteral("ip")].toString(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(routers[1][QStringLiteral("ip")].toString(), QStringLiteral("192.168.1.3"));
    EXPECT_EQ(routers[0][QStringLiteral("loss")].toString(), QStringLiteral("3"));
    EXPECT_TRUE(json.contains("\"upload\":9007199254740993"));
    const QJsonArray up = routers[0][QStringLiteral("ports")][QStringLiteral("upload")].toArray();
    ASSERT_EQ(up.size(), 3) << "cut at the bound";
    EXPECT_EQ(up[0][QStringLiteral("port")].toInt(), 53) << "equal octets: the lower port first";
    EXPECT_EQ(up[1][QStringLiteral("port")].toInt(), 443);
    EXPECT_EQ(up[2][QStringLiteral("port")].toInt(), 80);
    EXPECT_EQ(up[2][QStringLiteral("octets")].toInt(), 500);
    EXPECT_EQ(routers[0][QStringLiteral("ports")][QStringLiteral("download")].toArray().size(), 1);
    EXPECT_TRUE(routers[1][QStringLiteral("ports")][QStringLiteral("upload")].toArray().isEmpty());
}
