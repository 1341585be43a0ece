// The web page's answers through the collector's own server and its web endpoint, at
// 1,000 and 65,000 devices: real GETs on one kept-alive connection, as the page makes
// them, of one page of 100 sorted by download, of the same with a filter that two thirds
// of the devices match, and of the router table. Every answer takes a fresh snapshot on
// the store's thread. Prints each answer's bytes, its median and slowest time, and how
// long the store's thread was held per snapshot (what the counting waits for meanwhile).
// Usage: bench_web_page [requests] [devices ...]   (default 20 requests; 1000 65000)
#include "BenchThreads.h"
#include "TCollector.h"
#include "TDaten.h"
#include "TExtraSettings.h"
#include "TPageClient.h"
#include "TTimedApplication.h"
#include "TWebEndpoint.h"
#include "TWebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
using TApplication = TTimedApplication<QCoreApplication>;

// Names, interfaces and counts as in the in-process device list benchmark; two of three
// devices are on eth1.
void AddDevices(TDaten& d, int devices)
{
    const TLocalTime now = TLocalTime::Now();
    for (int i = 0; i < devices; ++i) {
        d.AddUser("10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "."
                      + std::to_string(i & 255),
                  "02:00:00:00:00:01", i % 3 ? "eth1" : "wlan0", now);
        d.SetUserName(static_cast<std::size_t>(i), "Client " + std::to_string(i));
        d.UserDL.SetValue(static_cast<std::size_t>(i), 1'000'003LL * (i % 977));
        d.UserUL.SetValue(static_cast<std::size_t>(i), 7'919LL * (i % 331));
    }
}

// The page on a free port of loopback; no local history, whose first write of every
// device would only lengthen the start.
TExtraSettings PageSettings()
{
    TExtraSettings extra;
    extra.HistoryEnabled = false;
    extra.WebEnabled = true;
    extra.WebAddress = "127.0.0.1";
    extra.WebPort = TPageClient::FreePort();
    return extra;
}

struct TCase {
    const char* Name;
    std::string Target;
};

struct TFigures {
    std::size_t Bytes = 0;
    long long Total = -1;  // the devices the answer says match (-1: not a device list)
    double MedianMs = 0;
    double MaxMs = 0;
    int Failed = 0;
};

// `count` GETs of `target` on one connection, from a thread on the second core while
// the store's thread (this one) runs its event loop.
TFigures Measure(int port, const std::string& target, int count)
{
    TFigures figures;
    std::vector<double> ms;
    QEventLoop loop;
    std::thread client([&] {
        BenchThreads::PinToCore(1);
        TPageClient page(port);
        for (int i = 0; i < count; ++i) {
            const TPageClient::TAnswer answer = page.Get(target);
            ms.push_back(answer.Ms);
            figures.Failed += answer.Status != 200;
            figures.Bytes = answer.Body.size();
            const std::size_t at = answer.Body.find("\"total\":");
            if (at != std::string::npos)
                figures.Total = std::atoll(answer.Body.c_str() + at + 8);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    std::sort(ms.begin(), ms.end());
    figures.MedianMs = ms[ms.size() / 2];
    figures.MaxMs = ms.back();
    return figures;
}
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    BenchThreads::PinToCore(0);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 65000};
    const std::vector<TCase> cases{
        {"page 1 of 100 by download", "/api/devices?sort=download&order=desc&offset=0&count=100"},
        {"filter eth1, page 1 by download", "/api/devices?sort=download&order=desc&filter=eth1&offset=0&count=100"},
        {"routers", "/api/routers"}};

    std::printf("%d requests per case on one kept-alive connection; held: the store's thread per snapshot\n", requests);
    std::printf("%8s  %-32s %10s %8s %10s %9s %10s %17s\n", "devices", "request", "answer B", "matches", "median ms",
                "max ms", "snapshots", "held median/max ms");
    for (const int size : sizes) {
        // A folder of its own: the state the previous size left would be loaded instead.
        const QTemporaryDir folder;
        if (!folder.isValid() || !QDir::setCurrent(folder.path()) || !PageSettings().Save()) {
            std::fprintf(stderr, "no temporary folder\n");
            return 1;
        }
        TDaten d;
        AddDevices(d, size);
        TCollector collector(d, 0, 0);
        collector.Start();
        const TWebServer* server = collector.WebEndpoint().Server();
        if (!server) {
            std::fprintf(stderr, "the web page did not start\n");
            return 1;
        }
        for (const TCase& c : cases) {
            app.Watch(&collector.WebEndpoint());
            const TFigures figures = Measure(server->Port(), c.Target, requests);
            const TApplication::THeld held = app.Held();
            char matches[24] = "";
            if (figures.Total >= 0)
                std::snprintf(matches, sizeof matches, "%lld", figures.Total);
            char heldText[40];
            std::snprintf(heldText, sizeof heldText, "%.2f / %.2f", held.MedianMs(), held.MaxMs());
            std::printf("%8d  %-32s %10zu %8s %10.2f %9.2f %10d %17s%s\n", size, c.Name, figures.Bytes, matches,
                        figures.MedianMs, figures.MaxMs, held.Count(), heldText, figures.Failed ? "  FAILED" : "");
            std::fflush(stdout);
        }
        app.Watch(nullptr);
        collector.Stop();
    }
    return 0;
}
