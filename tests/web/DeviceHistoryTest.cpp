/*
 * Reads the history series back through DeviceHistoryJson for the hour, day and month buckets:
 * field order, the hour and realHours fields, an exact integer beyond 2^53, no hour on day
 * buckets, and empty input.
 */
#include "DeviceHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// The chart and the table of a device page read the same series the history window
// shows: every bucket, in order, with exact octets and the autumn's doubled hour named.
TEST(DeviceHistory, EveryBucketReadsBackExactlyInOrder)
{
    // Both hour buckets fall on the same date and differ only in their hour; the second's upload
    // is 2^53 + 1, and its last field reads back as realHours 2.
    const std::vector<THistoryBucket> hours = {
        {QDate(2026, 10, 25), 1, 10, 20, 1},
        {QDate(2026, 10, 25), 2, 9'007'199'254'740'993, 0, 2},
    };
    // Day and month buckets pass -1 as the hour, which is why a day object must carry no hour key
    // at all.
    const std::vector<THistoryBucket> days = {{QDate(2026, 12, 9), -1, 1, 2, 1}, {QDate(2026, 12, 10), -1, 3, 4, 1}};
    const std::vector<THistoryBucket> months = {{QDate(2026, 11, 15), -1, 5, 6, 1}};
    const QByteArray json = DeviceHistoryJson(hours, days, months);
    const QJsonObject answer = QJsonDocument::fromJson(json).object();
    const QJsonArray h = answer[QStringLiteral("hours")].toArray();
    ASSERT_EQ(h.size(), 2);
    EXPECT_EQ(h[0][QStringLiteral("date")].toString(), QStringLiteral("2026-10-25"));
    EXPECT_EQ(h[1][QStringLiteral("hour")].toInt(), 2);
    EXPECT_EQ(h[1][QStringLiteral("realHours")].toInt(), 2);
    // Checked in the raw text, because QJsonValue holds numbers as doubles and 2^53 + 1 would read
    // back as 2^53.
    EXPECT_TRUE(json.contains("\"upload\":9007199254740993")) << "exact beyond 2^53";
    const QJsonArray d = answer[QStringLiteral("days")].toArray();
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[1][QStringLiteral("date")].toString(), QStringLiteral("2026-12-10"));
    EXPECT_EQ(d[1][QStringLiteral("download")].toInt(), 4);
    EXPECT_FALSE(d[0].toObject().contains(QStringLiteral("hour")));
    const QJsonArray m = answer[QStringLiteral("months")].toArray();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0][QStringLiteral("date")].toString(), QStringLiteral("2026-11-15")) << "the period's first day";

    // Empty input still gives all three keys, in this order, each with an empty array.
    EXPECT_EQ(DeviceHistoryJson({}, {}, {}), QByteArray("{\"hours\":[],\"days\":[],\"months\":[]}"));
}
