// Octets no exporter sends: a flow record beyond the bound, or one that would carry a
// total past 64 bits, is charged to nothing at all, and the datagram says so, while
// its sound records are charged in full, to both their sides.
#include "FlowAccounting.h"
#include "FlowDatagramBuilder.h"
#include "TDaten.h"
#include "TFlowDatagram.h"
#include "TemplateDatagramBuilder.h"
#include "TextForms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

constexpr std::uint64_t Huge = 9'223'372'036'854'775'807ULL;  // 2^63 - 1
constexpr std::uint64_t Bound = std::uint64_t{1} << 48;

// One record: from the local client 192.168.1.2 out, or from outside in to 192.168.1.3.
struct TRecord {
    bool LocalSource;
    std::uint64_t Octets;
};

std::vector<std::uint8_t> Datagram(int version, const std::vector<TRecord>& records)
{
    const auto src = [](const TRecord& r) {
        return r.LocalSource ? std::array<std::uint8_t, 4>{192, 168, 1, 2} : std::array<std::uint8_t, 4>{8, 8, 8, 8};
    };
    const auto dst = [](const TRecord& r) {
        return r.LocalSource ? std::array<std::uint8_t, 4>{8, 8, 8, 8} : std::array<std::uint8_t, 4>{192, 168, 1, 3};
    };
    if (version == 5) {
        TFlowDatagramBuilder builder(1);
        for (const TRecord& r : records)
            builder.Add(src(r), 1000, dst(r), 443, static_cast<std::uint32_t>(r.Octets));
        return builder.Bytes();
    }
    TTemplateDatagramBuilder builder(static_cast<std::uint16_t>(version), 1);
    builder.Template(256, {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {1, 8}});
    TBytes body;
    for (const TRecord& r : records) {
        const auto s = src(r), d = dst(r);
        body.Ip(s[0], s[1], s[2], s[3]).Ip(d[0], d[1], d[2], d[3]).U16(1000).U16(443).U64(r.Octets);
    }
    builder.Data(256, body.Data, static_cast<int>(records.size()));
    return builder.Bytes();
}

TDaten Site()
{
    TDaten d;
    d.LocalSubnets = {"192.168.1"};
    d.AddUser("192.168.1.2", "02:00:00:00:00:02", "eth1", Noon);
    d.AddUser("192.168.1.3", "02:00:00:00:00:03", "eth1", Noon);
    return d;
}

// The flow log's traffic column, oldest first, without the slots never written ("0";
// no case sends a flow of 0 octets).
std::vector<std::string> LoggedOctets(const TDaten& d)
{
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < d.FlowLogTraffic.size(); ++i)
        if (d.FlowLogTraffic[i] != "0")
            logged.push_back(d.FlowLogTraffic[i]);
    return logged;
}
}

// v5, v9 and IPFIX; a huge record alone and among sound ones, on the local source side
// and the local destination side. Whatever is above the bound is booked nowhere (no
// total, no interval, no port, no flow log line) and counted; everything else is booked
// in full for both sides.
TEST(OctetBound, AFlowBeyondTheBoundIsBookedNowhere)
{
    const struct {
        const char* Name;
        int Version;
        std::vector<TRecord> Records;
    } cases[] = {
        {"v9 huge alone, local source", 9, {{true, Huge}}},
        {"v9 huge alone, local destination", 9, {{false, Huge}}},
        {"v9 huge among sound, local source", 9, {{true, 100}, {false, 200}, {true, Huge}, {true, 5}}},
        {"v9 huge among sound, local destination", 9, {{true, 100}, {false, Huge}, {false, 200}}},
        {"v9 2^64 - 1 among sound", 9, {{true, 100}, {false, UINT64_MAX}, {false, 200}}},
        {"v9 just above the bound", 9, {{true, 100}, {true, Bound + 1}, {false, Bound + 1}}},
        {"v9 the bound itself is booked", 9, {{true, Bound}, {false, Bound}}},
        {"IPFIX huge alone, local source", 10, {{true, Huge}}},
        {"IPFIX huge alone, local destination", 10, {{false, Huge}}},
        {"IPFIX huge among sound, local source", 10, {{true, 100}, {false, 200}, {true, Huge}, {true, 5}}},
        {"IPFIX huge among sound, local destination", 10, {{true, 100}, {false, Huge}, {false, 200}}},
        {"IPFIX two huge among sound", 10, {{false, Huge}, {true, 100}, {true, Bound + 1}, {false, 200}}},
        // A v5 record has 32 bits of octets: its largest is booked like any other.
        {"v5 largest among sound, local source", 5, {{true, 100}, {true, UINT32_MAX}, {false, 200}}},
        {"v5 largest among sound, local destination", 5, {{true, 100}, {false, UINT32_MAX}, {false, 200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d = Site();
        std::int64_t upload = 0, download = 0;
        std::uint64_t refused = 0;
        std::vector<std::string> logged;
        for (const TRecord& r : c.Records) {
            if (r.Octets > Bound) {
                ++refused;
                continue;
            }
            (r.LocalSource ? upload : download) += static_cast<std::int64_t>(r.Octets);
            logged.push_back(std::to_string(r.Octets));
        }
        const TDatagramOutcome outcome = AccountFlowDatagram(d, Datagram(c.Version, c.Records), "192.168.1.1", Noon);
        EXPECT_FALSE(outcome.Failed()) << outcome.Error;
        EXPECT_TRUE(outcome.Memo.has_value()) << "the datagram is handled";
        EXPECT_EQ(d.FlowRecordsRefused, refused);
        if (refused > 0)
            EXPECT_NE(outcome.Notice.find("Oktetten verworfen (mehr als 2^48)"), std::string::npos) << outcome.Notice;
        else
            EXPECT_EQ(outcome.Notice, "");
        EXPECT_EQ(d.RouterUpload.Text(0), IntToStr(upload));
        EXPECT_EQ(d.RouterDownload.Text(0), IntToStr(download));
        EXPECT_EQ(d.UserUL.Text(0), IntToStr(upload));
        EXPECT_EQ(d.UserCUL.Text(0), IntToStr(upload));
        EXPECT_EQ(d.UserDL.Text(1), IntToStr(download));
        EXPECT_EQ(d.UserCDL.Text(1), IntToStr(download));
        EXPECT_EQ(d.UserDL.Text(0), "0");
        EXPECT_EQ(d.UserUL.Text(1), "0");
        EXPECT_EQ(d.RouterPortTrafficUL[0].ToText(), upload ? "443:" + IntToStr(upload) : "");
        EXPECT_EQ(d.RouterPortTrafficDL[0].ToText(), download ? "1000:" + IntToStr(download) : "");
        EXPECT_EQ(LoggedOctets(d), logged);
    }
}

// A record that would carry one of the counters it reaches past 64 bits (only a total
// loaded near that can be so close) is booked for none of them, on either side; the
// next sound record is booked in full.
TEST(OctetBound, ARecordThatWouldOverflowACounterIsBookedForNeitherSide)
{
    using TColumn = TCounterColumn TDaten::*;
    const struct {
        const char* Name;
        TColumn Column;
        int Row;
    } cases[] = {
        {"RouterUpload", &TDaten::RouterUpload, 0},   {"RouterDownload", &TDaten::RouterDownload, 0},
        {"UserUL of the source", &TDaten::UserUL, 0}, {"UserCUL of the source", &TDaten::UserCUL, 0},
        {"UserDL of the destination", &TDaten::UserDL, 1}, {"UserCDL of the destination", &TDaten::UserCDL, 1},
    };
    const std::int64_t nearlyFull = INT64_MAX - 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDaten d = Site();
        // The router row comes with the first datagram; a sound one makes it.
        AccountFlowDatagram(d, Datagram(5, {}), "192.168.1.1", Noon);
        ASSERT_EQ(d.RouterIP.size(), 1u);
        (d.*c.Column).SetValue(static_cast<std::size_t>(c.Row), nearlyFull);
        const std::vector<std::string> before = {d.RouterUpload.Text(0), d.RouterDownload.Text(0), d.UserUL.Text(0),
                                                 d.UserCUL.Text(0),      d.UserDL.Text(1),         d.UserCDL.Text(1)};
        // 192.168.1.2 to 192.168.1.3: the upload of one, the download of the other.
        TFlowDatagramBuilder between(1);
        between.Add(Ip(192, 168, 1, 2), 1000, Ip(192, 168, 1, 3), 443, 100);
        const TDatagramOutcome outcome = AccountFlowDatagram(d, between.Bytes(), "192.168.1.1", Noon);
        EXPECT_FALSE(outcome.Failed()) << outcome.Error;
        EXPECT_NE(outcome.Notice.find("Zählerüberlauf"), std::string::npos) << outcome.Notice;
        const std::vector<std::string> after = {d.RouterUpload.Text(0), d.RouterDownload.Text(0), d.UserUL.Text(0),
                                                d.UserCUL.Text(0),      d.UserDL.Text(1),         d.UserCDL.Text(1)};
        EXPECT_EQ(after, before) << "booked for no counter";
        EXPECT_EQ(d.RouterPortTrafficUL[0].ToText(), "");
        EXPECT_EQ(d.RouterPortTrafficDL[0].ToText(), "");
        EXPECT_TRUE(LoggedOctets(d).empty());
        EXPECT_EQ(d.FlowRecordsOverflowing, 1u);

        // 30 octets out of 192.168.1.2 still fit every counter.
        TFlowDatagramBuilder out(2);
        out.Add(Ip(192, 168, 1, 2), 1000, Ip(8, 8, 8, 8), 443, 30);
        const TDatagramOutcome next = AccountFlowDatagram(d, out.Bytes(), "192.168.1.1", Noon);
        EXPECT_EQ(next.Notice, "") << "said once per counter";
        EXPECT_EQ(d.RouterUpload.Value(0), (c.Column == &TDaten::RouterUpload ? nearlyFull : 0) + 30);
        EXPECT_EQ(d.UserUL.Value(0), (c.Column == &TDaten::UserUL ? nearlyFull : 0) + 30);
        EXPECT_EQ(d.UserCUL.Value(0), (c.Column == &TDaten::UserCUL ? nearlyFull : 0) + 30);
        EXPECT_EQ(d.FlowRecordsOverflowing, 1u);
    }
}
