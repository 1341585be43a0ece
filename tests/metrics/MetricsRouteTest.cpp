#include "BasicLogin.h"
#include "MetricsRoute.h"
#include "THttpClient.h"
#include "TWebServer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace {
TMetricsSnapshot Small()
{
    TMetricsSnapshot s;
    s.Devices = {{"192.168.1.10", "02:00:00:00:00:01", "Laptop", 1500, 70000, true}};
    s.Routers = {{"192.168.1.1", 1505, 70006, -3}};
    return s;
}

std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> Snapshots(TMetricsSnapshot snapshot)
{
    auto snapshots = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(std::chrono::milliseconds(2000));
    snapshots->Set(std::make_shared<const TMetricsSnapshot>(std::move(snapshot)));
    return snapshots;
}

std::string Gunzip(const std::string& packed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return "inflateInit2 failed";
    std::string text;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? text : "not a whole gzip stream";
}

// The lines of the store's series; the scrape counters change from scrape to scrape.
std::string StoreLines(const std::string& text)
{
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("exposer_") == std::string::npos)
            kept += line + "\n";
    return kept;
}

class MetricsRouteTest : public ::testing::Test {
protected:
    void Start(TMetricsLogin login = {})
    {
        TWebServer::TOptions options;
        options.Address = "127.0.0.1";
        Server = std::make_unique<TWebServer>(options);
        Server->Get("/api/devices", [](const TWebRequest&) { return TWebAnswer::Text(200, "[]"); });
        AddMetricsRoute(*Server, Store, std::move(login));
        std::string error;
        ASSERT_TRUE(Server->Start(error)) << error;
    }
    void TearDown() override
    {
        Store->Close();
        Server.reset();
    }

    std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> Store = Snapshots(Small());
    std::unique_ptr<TWebServer> Server;
};
}

// Beside a page's routes: /metrics with its login, the page's routes as they were, and
// nothing else answered.
TEST_F(MetricsRouteTest, ServedBesideOtherRoutesWithItsLogin)
{
    Start({"prometheus", "geheim"});
    const struct {
        const char* Name;
        std::string Request;
        int Status;
        std::string Contains;
    } cases[] = {
        {"page route", "GET /api/devices HTTP/1.0\r\n\r\n", 200, "[]"},
        {"no login", "GET /metrics HTTP/1.0\r\n\r\n", 401, ""},
        {"wrong login", "GET /metrics HTTP/1.0\r\nAuthorization: Basic cHJvbWV0aGV1czpmYWxzY2g=\r\n\r\n", 401, ""},
        {"right login", "GET /metrics HTTP/1.0\r\nAuthorization: Basic cHJvbWV0aGV1czpnZWhlaW0=\r\n\r\n", 200,
         R"(vexal_device_upload_octets_total{ip="192.168.1.10",mac="02:00:00:00:00:01",name="Laptop"} 1500)"},
        {"other path", "GET /metricsx HTTP/1.0\r\nAuthorization: Basic cHJvbWV0aGV1czpnZWhlaW0=\r\n\r\n", 404, ""},
        {"post", "POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const HttpClient::TAnswer answer = HttpClient::Exchange(Server->Port(), c.Request);
        EXPECT_EQ(answer.Status, c.Status) << answer.Body;
        EXPECT_NE(answer.Body.find(c.Contains), std::string::npos) << answer.Body;
        if (c.Status == 401) {
            EXPECT_EQ(answer.Header("www-authenticate"), "Basic realm=\"Vexal Capture\"");
            EXPECT_EQ(answer.Body.find("vexal_"), std::string::npos);
        }
        if (c.Status == 200 && c.Contains.rfind("vexal_", 0) == 0) {
            EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// A client that accepts gzip gets the same text compressed, as Prometheus asks for it.
TEST_F(MetricsRouteTest, GzipAnswerIsTheSameText)
{
    Start();
    const HttpClient::TAnswer plain = HttpClient::Get(Server->Port(), "/metrics");
    const HttpClient::TAnswer packed =
        HttpClient::Get(Server->Port(), "/metrics", "Accept-Encoding: gzip, deflate\r\n");
    ASSERT_EQ(plain.Status, 200);
    ASSERT_EQ(packed.Status, 200);
    EXPECT_TRUE(packed.Complete);
    EXPECT_EQ(plain.Header("content-encoding"), "");
    EXPECT_EQ(packed.Header("content-encoding"), "gzip");
    const std::string text = Gunzip(packed.Body);
    EXPECT_NE(text.find("vexal_devices 1\n"), std::string::npos) << text;
    EXPECT_EQ(StoreLines(text), StoreLines(plain.Body));
}

// The server's own scrape counters, as an exposer serves them, before the store's series.
TEST_F(MetricsRouteTest, ScrapesAreCounted)
{
    Start();
    const std::string first = HttpClient::Get(Server->Port(), "/metrics").Body;
    const std::string second = HttpClient::Get(Server->Port(), "/metrics").Body;
    EXPECT_NE(first.find("exposer_scrapes_total 0\n"), std::string::npos) << first;
    EXPECT_NE(second.find("exposer_scrapes_total 1\n"), std::string::npos) << second;
    EXPECT_NE(second.find("exposer_transferred_bytes_total " + std::to_string(first.size()) + "\n"), std::string::npos)
        << second;
    EXPECT_NE(second.find("exposer_request_latencies_count 1\n"), std::string::npos) << second;
    EXPECT_LT(second.find("# TYPE exposer_scrapes_total counter"), second.find("# TYPE vexal_devices gauge"));
}

TEST(BasicLogin, OnlyTheWholeRightLoginMatches)
{
    const struct {
        const char* Header;
        bool Matches;
    } cases[] = {
        {"Basic cHJvbWV0aGV1czpnZWhlaW0=", true},  // prometheus:geheim
        {"basic cHJvbWV0aGV1czpnZWhlaW0=", true},  // the scheme in any case
        {"Basic  cHJvbWV0aGV1czpnZWhlaW0=", true},  // more than one space
        {"Basic cHJvbWV0aGV1czpnZWhlaW0", true},  // padding left out
        {"Basic cHJvbWV0aGV1czpmYWxzY2g=", false},  // prometheus:falsch
        {"Basic cHJvbWV0aGV1czpnZWhlaW14", false},  // prometheus:geheimx
        {"Basic cHJvbWV0aGV1czpnZWhlaQ==", false},  // prometheus:gehei
        {"Basic cHJvbWV0aGV1c2dlaGVpbQ==", false},  // no colon
        {"Basic OmdlaGVpbQ==", false},  // :geheim
        {"Basic cHJvbWV0aGV1czpnZWhl!W0=", false},  // not base64
        {"Bearer cHJvbWV0aGV1czpnZWhlaW0=", false},  // another scheme
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Header);
        EXPECT_EQ(BasicLoginMatches(c.Header, "prometheus", "geheim"), c.Matches);
    }
    // A password with a colon: only the first colon parts user from password.
    EXPECT_TRUE(BasicLoginMatches("Basic dTphOmI=", "u", "a:b"));  // u:a:b
}
