// What the copies of the users cost in memory with a quarter of a million devices: the
// process's RSS after the periodic save of vexal.ini (its own copy), and after a
// snapshot of each reader of the web server (the metrics endpoint, the web page's
// device list and its /metrics, which share one copy, as TCollector wires them), each
// made in steps on this thread as the program makes them; before that, the steps of
// one copy alone.
// Usage: bench_mirror_memory [users]
#include "DeviceList.h"
#include "MetricsSnapshot.h"
#include "MirrorSteps.h"
#include "TDaten.h"
#include "TStateKeeper.h"
#include "TextForms.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void Fill(TDaten& d, int users)
{
    for (int i = 0; i < users; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", i >> 16 & 255, i >> 8 & 255, i & 255);
        const std::string ip =
            "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
        d.AddUser(ip, mac, i % 3 ? "eth1" : "wlan0", Noon);
        const auto row = static_cast<std::size_t>(i);
        d.UserName[row] = "Ger\xC3\xA4t " + std::to_string(i);
        d.UserDL.SetValue(row, 1'000'003LL * (i % 977));
        d.UserUL.SetValue(row, 7'919LL * (i % 331));
        TLocalTime seen = Noon;
        seen.MsOfDay -= (i % 200) * 1000 + i % 997;
        d.UserLastTime[row] = StampText(seen);
    }
}

template <typename T>
void Take(const std::shared_ptr<TStoreSnapshot<T>>& snapshots)
{
    std::atomic<bool> done = false;
    std::thread reader([&] {
        snapshots->Fresh();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents();
    reader.join();
}

void Say(const char* what, long before)
{
    malloc_trim(0);
    const long now = RssKb();
    std::printf("%-34s RSS %8.1f MB  (+%6.1f MB)\n", what, static_cast<double>(now) / 1024.0,
                static_cast<double>(now - before) / 1024.0);
    std::fflush(stdout);
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    const int users = argc > 1 ? std::atoi(argv[1]) : 262'144;
    TDaten d;
    Fill(d, users);
    QObject store;
    {
        // The steps of one copy alone (no reader, no other thread): the first copies
        // every row, the next ones a tenth charged in between.
        TUserMirror mirror;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; round > 0 && k < d.UserCount(); k += 10)
                d.UserDL.Add(k, 1500);
            double longest = 0;
            double total = 0;
            int steps = 0;
            bool done = false;
            while (!done) {
                const auto begin = std::chrono::steady_clock::now();
                done = mirror.Step(d, std::numeric_limits<std::size_t>::max(), TUserMirror::StepTime);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                longest = std::max(longest, ms);
                total += ms;
                ++steps;
            }
            std::printf("refresh %d of one copy: %d steps, longest %.2f ms, total %.1f ms\n", round + 1, steps, longest,
                        total);
        }
    }
    malloc_trim(0);
    const long start = RssKb();
    std::printf("%d users, store filled: RSS %.1f MB\n", users, static_cast<double>(start) / 1024.0);
    TStateKeeper keeper(d);
    keeper.SavePeriodically();
    while (keeper.Saving())
        QCoreApplication::processEvents();
    Say("after the state save", start);
    const auto wait = std::chrono::milliseconds(600'000);
    const auto webUsers = std::make_shared<TSharedUserMirror>();
    auto metrics = [&d, webUsers] {
        return MirrorSteps<TMetricsSnapshot>(d, webUsers, [](std::shared_ptr<const TUserMirror> mirror) {
            return [mirror = std::move(mirror)] {
                TMetricsSnapshot snapshot;
                snapshot.Devices = MetricsDevices(*mirror);
                return snapshot;
            };
        });
    };
    auto endpoint = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(wait);
    endpoint->SetSteps(&store, metrics());
    Take(endpoint);
    Say("+ metrics endpoint scraped", start);
    auto devices = std::make_shared<TStoreSnapshot<std::vector<TDeviceListRow>>>(wait);
    devices->SetSteps(&store,
                      MirrorSteps<std::vector<TDeviceListRow>>(d, webUsers, [](std::shared_ptr<const TUserMirror> m) {
                          return [m = std::move(m)] { return TakeDeviceList(*m); };
                      }));
    Take(devices);
    Say("+ web device list", start);
    auto webMetrics = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(wait);
    webMetrics->SetSteps(&store, metrics());
    Take(webMetrics);
    Say("+ /metrics on the web port", start);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < d.UserCount(); k += 10)
            d.UserDL.Add(k, 1500);
        keeper.SavePeriodically();
        while (keeper.Saving())
            QCoreApplication::processEvents();
        Take(endpoint);
        Take(devices);
        Take(webMetrics);
    }
    Say("after 3 more rounds of each", start);
    return 0;
}
