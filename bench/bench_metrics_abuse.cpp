// The metrics endpoint under abuse and under a large store, on loopback, through
// TMetricsExporter's public interface only (so any build of it can be compared):
//  - the time of a /metrics scrape alone and while crowds of clients misbehave: 200 that
//    connect and say nothing, 200 that send a request a byte a second, 20 that connect,
//    start a request and leave again every 100 ms, and all 420 at once; median and
//    slowest of a few scrapes, each on a fresh connection;
//  - the process's RSS before the first scrape and after 24 scrapes of 262,144 devices,
//    the snapshot built for each scrape on the store's thread (here the main thread's
//    event loop), the text read and thrown away by the client, plain and gzip-compressed.
//  - the same crowds against the web page's server (the real TWebEndpoint on a store of
//    1,000 users), GET /api/devices?count=100.
// Usage: bench_metrics_abuse [--quick] [--web | --abuse | --memory] [--scrapes N] [--patience S]
//   --quick: small crowds and store (the smoke test); --web, --abuse, --memory: one part only;
//   --scrapes: scrapes per abuse case (5); --patience: seconds a scrape may take (120),
//   after which it counts as failed (a server that lets crowds hold it answers never).
#include "TDaten.h"
#include "TDeviceLimits.h"
#include "TExtraSettings.h"
#include "THttpClient.h"
#include "TMetricsExporter.h"
#include "TTimer.h"
#include "TWebEndpoint.h"
#include "TWebServer.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using HttpClient::TCrowd;

struct TScrape {
    int Status = 0;
    std::size_t Bytes = 0;  // the whole answer, head included
    double Ms = 0;
};

// One scrape on a connection of its own; the answer is counted, not kept, so the
// client's buffers do not show in the process's RSS.
TScrape Scrape(int port, bool gzip, int patienceSeconds, const std::string& target = "/metrics")
{
    TScrape scrape;
    const auto start = Clock::now();
    const int fd = HttpClient::Connect(port, "", patienceSeconds);
    if (fd >= 0) {
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
        if (HttpClient::SendAll(fd, request)) {
            static thread_local char buffer[1 << 16];
            std::string head;
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                if (head.size() < 16)
                    head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 16)));
                scrape.Bytes += static_cast<std::size_t>(n);
            }
            if (head.size() >= 12 && head.rfind("HTTP/1.", 0) == 0)
                scrape.Status = std::atoi(head.c_str() + 9);
        }
        ::close(fd);
    }
    scrape.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return scrape;
}

struct TFigures {
    double MedianMs = 0;
    double MaxMs = 0;
    int Failed = 0;
    std::size_t Bytes = 0;
};

TFigures Measure(int port, int count, bool gzip, int patienceSeconds, const std::string& target)
{
    std::vector<double> ms;
    TFigures figures;
    for (int i = 0; i < count; ++i) {
        const TScrape scrape = Scrape(port, gzip, patienceSeconds, target);
        ms.push_back(scrape.Ms);
        figures.Bytes = std::max(figures.Bytes, scrape.Bytes);
        if (scrape.Status != 200)
            ++figures.Failed;
    }
    std::sort(ms.begin(), ms.end());
    figures.MedianMs = ms[ms.size() / 2];
    figures.MaxMs = ms.back();
    return figures;
}

double RssMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::vector<TMetricsDevice> Devices(int count)
{
    std::vector<TMetricsDevice> devices;
    devices.reserve(static_cast<std::size_t>(count));
    char mac[18];
    for (int i = 0; i < count; ++i) {
        std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", i >> 16 & 255, i >> 8 & 255, i & 255);
        devices.push_back(
            {"10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255),
             mac, "Gerät " + std::to_string(i), 1'000'000'000LL + i, 5'000'000'000LL + i, i % 3 == 0});
    }
    return devices;
}

struct TCase {
    const char* Name;
    int Idle;
    int Trickling;
    int Reconnecting;
};

struct TArguments {
    bool Quick = false;
    bool Abuse = true;
    bool Memory = true;
    bool Web = true;
    int Scrapes = 5;
    int Patience = 120;
};

// The cases of misbehaving crowds against one port, `target` fetched in each.
void Crowds(const TArguments& arguments, int port, const std::string& target)
{
    std::vector<TCase> cases{{"alone", 0, 0, 0},
                             {"200 idle", 200, 0, 0},
                             {"200 trickling 1 B/s", 0, 200, 0},
                             {"20 reconnecting", 0, 0, 20},
                             {"all 420 at once", 200, 200, 20}};
    if (arguments.Quick)
        cases = {{"alone", 0, 0, 0}, {"10 idle, 10 trickling, 2 reconnecting", 10, 10, 2}};
    const int count = arguments.Quick ? 2 : arguments.Scrapes;
    std::printf("GET %s, each on a fresh connection, %d per case\n", target.c_str(), count);
    std::printf("%-40s %26s %8s\n", "case", "median / slowest ms", "bytes");
    for (const TCase& c : cases) {
        std::vector<std::unique_ptr<TCrowd>> crowds;
        if (c.Idle > 0)
            crowds.push_back(std::make_unique<TCrowd>(port, TCrowd::TKind::Idle, c.Idle, HttpClient::Sources(11, 10)));
        if (c.Trickling > 0)
            crowds.push_back(
                std::make_unique<TCrowd>(port, TCrowd::TKind::Trickling, c.Trickling, HttpClient::Sources(12, 10)));
        if (c.Reconnecting > 0)
            crowds.push_back(std::make_unique<TCrowd>(port, TCrowd::TKind::Reconnecting, c.Reconnecting,
                                                      HttpClient::Sources(13, 1)));
        // The crowds settle in (a server with threads per connection is full by then).
        if (!crowds.empty())
            std::this_thread::sleep_for(std::chrono::seconds(2));
        const TFigures f = Measure(port, count, false, arguments.Patience, target);
        char text[64];
        std::snprintf(text, sizeof text, "%.1f / %.1f%s", f.MedianMs, f.MaxMs, f.Failed ? " FAILED" : "");
        std::printf("%-40s %26s %8zu\n", c.Name, text, f.Bytes);
        std::fflush(stdout);
    }
}

void Abuse(const TArguments& arguments)
{
    std::string error;
    auto exporter = TMetricsExporter::Start("127.0.0.1:0", error);
    if (!exporter) {
        std::fprintf(stderr, "metrics: %s\n", error.c_str());
        return;
    }
    TMetricsSnapshot snapshot;
    snapshot.Devices = Devices(1000);
    exporter->Update(snapshot);
    std::printf("metrics endpoint, 1,000 devices\n");
    Crowds(arguments, exporter->Port(), "/metrics");
}

// The web page's server as the program runs it (TWebEndpoint on a store of 1,000 users,
// its snapshots taken on this thread), made on the store's thread.
struct TWebPage {
    TDaten Daten;
    TDeviceLimits Limits{Daten};
    TTimer Retry{TWebEndpoint::RetryInterval};
    TTempDir Dir;
    std::unique_ptr<TWebEndpoint> Endpoint;

    TWebPage()
    {
        const TLocalTime now = TLocalTime::Now();
        for (int i = 0; i < 1000; ++i) {
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8 & 255, i & 255);
            Daten.AddUser("10.0." + std::to_string(i >> 8) + "." + std::to_string(i & 255), mac, "eth1", now);
            Daten.UserName[static_cast<std::size_t>(i)] = "Gerät " + std::to_string(i);
        }
        TWebEndpoint::TSources sources{[this] { return QString::fromStdString(Dir.File("history.sqlite")); },
                                       [this]() -> TDeviceLimits& { return Limits; },
                                       [] { return TLocalTime::Now(); },
                                       {},
                                       {}};
        Endpoint = std::make_unique<TWebEndpoint>(Daten, std::move(sources), Retry);
        TExtraSettings extra;
        extra.HistoryEnabled = false;
        extra.WebEnabled = true;
        extra.WebAddress = "127.0.0.1";
        extra.WebPort = 0;
        Endpoint->Apply(extra);
    }
    int Port() const { return Endpoint->Server() ? Endpoint->Server()->Port() : 0; }
};

// The store's thread: the snapshot is copied there for every scrape, as the program does.
void Memory(bool quick, QObject& store)
{
    const int users = quick ? 2000 : 262'144;
    const int scrapes = quick ? 3 : 24;
    const auto devices = std::make_shared<const std::vector<TMetricsDevice>>(Devices(users));
    std::string error;
    auto exporter = TMetricsExporter::Start("127.0.0.1:0", error);
    if (!exporter) {
        std::fprintf(stderr, "metrics: %s\n", error.c_str());
        return;
    }
    exporter->SetSource(&store, [devices] {
        TMetricsSnapshot snapshot;
        snapshot.Devices = *devices;
        return snapshot;
    });
    std::printf("\n%d devices, %d scrapes each, one after another\n", users, scrapes);
    std::printf("%-10s %12s %12s %12s %22s %12s\n", "", "RSS before", "after 1st", "after last", "median / slowest ms",
                "bytes");
    for (const bool gzip : {false, true}) {
        const double before = RssMb();
        double first = 0;
        std::vector<double> ms;
        std::size_t bytes = 0;
        int failed = 0;
        for (int i = 0; i < scrapes; ++i) {
            const TScrape scrape = Scrape(exporter->Port(), gzip, 120);
            ms.push_back(scrape.Ms);
            bytes = std::max(bytes, scrape.Bytes);
            failed += scrape.Status != 200;
            if (i == 0)
                first = RssMb();
        }
        std::sort(ms.begin(), ms.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.0f / %.0f%s", ms[ms.size() / 2], ms.back(), failed ? " FAILED" : "");
        std::printf("%-10s %9.0f MB %9.0f MB %9.0f MB %22s %12zu\n", gzip ? "gzip" : "plain", before, first, RssMb(),
                    text, bytes);
        std::fflush(stdout);
    }
}
}

int main(int argc, char** argv)
{
    TArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quick")
            arguments.Quick = true;
        else if (option == "--abuse")
            arguments.Memory = arguments.Web = false;
        else if (option == "--memory")
            arguments.Abuse = arguments.Web = false;
        else if (option == "--web")
            arguments.Abuse = arguments.Memory = false;
        else if (option == "--scrapes" && i + 1 < argc)
            arguments.Scrapes = std::max(1, std::atoi(argv[++i]));
        else if (option == "--patience" && i + 1 < argc)
            arguments.Patience = std::max(1, std::atoi(argv[++i]));
    }
    QCoreApplication app(argc, argv);
    QObject store;
    const auto page = arguments.Web ? std::make_unique<TWebPage>() : nullptr;
    std::thread bench([&] {
        if (page) {
            std::printf("web page (TWebEndpoint), 1,000 users\n");
            Crowds(arguments, page->Port(), "/api/devices?count=100");
            std::printf("\n");
        }
        if (arguments.Abuse)
            Abuse(arguments);
        if (arguments.Memory)
            Memory(arguments.Quick, store);
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    bench.join();
    return 0;
}
