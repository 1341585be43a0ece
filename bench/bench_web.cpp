// The web server's answer times on loopback: a small answer and one of 1 MB, each on a
// fresh connection, alone and while crowds of clients misbehave: 200 that connect and
// say nothing, 200 that send a request a byte a second, 20 that connect, start a request
// and leave again every 100 ms, and all of them at once (more than the server has places,
// so the measuring client takes the place of one of them). The crowds come back whenever
// the server lets them go. Prints median and slowest answer per case.
// Usage: bench_web [--quick]   (--quick: small crowds, few requests; the smoke test)
#include "THttpClient.h"
#include "TWebServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using HttpClient::TCrowd;

struct TFigures {
    double MedianMs = 0;
    double MaxMs = 0;
    int Failed = 0;
};

// `count` requests for `target`, one after another, each on a connection of its own.
TFigures Measure(int port, const std::string& target, std::size_t size, int count)
{
    std::vector<double> ms;
    TFigures figures;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const HttpClient::TAnswer answer = HttpClient::Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n", "", 60);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (answer.Status != 200 || !answer.Complete || answer.Body.size() != size)
            ++figures.Failed;
    }
    std::sort(ms.begin(), ms.end());
    figures.MedianMs = ms[ms.size() / 2];
    figures.MaxMs = ms.back();
    return figures;
}

struct TCase {
    const char* Name;
    int Idle;
    int Trickling;
    int Reconnecting;
};
}

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int requests = quick ? 3 : 20;
    const std::size_t smallSize = 200;
    const std::size_t largeSize = std::size_t{1} << 20;

    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    TWebServer server(options);
    server.Get("/klein", [&](const TWebRequest&) { return TWebAnswer::Text(200, std::string(smallSize, 'k')); });
    server.Get("/gross", [&](const TWebRequest&) { return TWebAnswer::Text(200, std::string(largeSize, 'g')); });
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    const int port = server.Port();

    std::vector<TCase> cases{{"alone", 0, 0, 0},
                             {"200 idle", 200, 0, 0},
                             {"200 trickling 1 B/s", 0, 200, 0},
                             {"20 reconnecting", 0, 0, 20},
                             {"all 420 at once", 200, 200, 20}};
    if (quick)
        cases = {{"alone", 0, 0, 0}, {"20 idle, 20 trickling, 5 reconnecting", 20, 20, 5}};

    std::printf("limits: %u connections, %u per address, time-out %u s\n", TWebServer::MaxConnections,
                TWebServer::MaxConnectionsPerAddress, TWebServer::ConnectionTimeoutSeconds);
    std::printf("%-40s %6s %22s %22s\n", "case", "held", "200 B: median/max ms", "1 MB: median/max ms");
    for (const TCase& c : cases) {
        // Spread over addresses of their own, so that the per-address limit lets them in.
        std::vector<std::unique_ptr<TCrowd>> crowds;
        if (c.Idle > 0)
            crowds.push_back(std::make_unique<TCrowd>(port, TCrowd::TKind::Idle, c.Idle, HttpClient::Sources(11, 10)));
        if (c.Trickling > 0)
            crowds.push_back(
                std::make_unique<TCrowd>(port, TCrowd::TKind::Trickling, c.Trickling, HttpClient::Sources(12, 10)));
        if (c.Reconnecting > 0)
            crowds.push_back(
                std::make_unique<TCrowd>(port, TCrowd::TKind::Reconnecting, c.Reconnecting, HttpClient::Sources(13, 1)));
        // Until the crowds are in (or the server is full).
        const unsigned wanted = std::min<unsigned>(static_cast<unsigned>(c.Idle + c.Trickling), TWebServer::MaxConnections);
        for (int i = 0; i < 100 && server.Connections() < wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const unsigned held = server.Connections();
        const TFigures small = Measure(port, "/klein", smallSize, requests);
        const TFigures large = Measure(port, "/gross", largeSize, requests);
        char smallText[64], largeText[64];
        std::snprintf(smallText, sizeof smallText, "%.2f / %.2f%s", small.MedianMs, small.MaxMs,
                      small.Failed ? " FAILED" : "");
        std::snprintf(largeText, sizeof largeText, "%.2f / %.2f%s", large.MedianMs, large.MaxMs,
                      large.Failed ? " FAILED" : "");
        std::printf("%-40s %6u %22s %22s   (%d requests each)\n", c.Name, held, smallText, largeText, requests);
        std::fflush(stdout);
    }
    return 0;
}
