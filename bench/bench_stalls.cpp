// How long each periodic job holds the thread that owns the store (the one that counts
// the flows), with 65,000 and 262,144 users: the display tick with its online pass,
// the two saves as far as they run on that thread (the text of vexal.ini, the text of
// vexal-export.dat), the export run's snapshot and the putting down of its counters,
// and the snapshots of /metrics and of the web device list. Whatever a job holds the
// thread for is the longest gap the counting can see between two batches while it
// runs. Prints a table: job, users, longest hold, total per run (the mean of a few).
// `--quick` takes 2,000 users and one run, to keep it building and running.
#include "ExportJob.h"
#include "DeviceList.h"
#include "MetricsSnapshot.h"
#include "TDaten.h"
#include "TExportStateFile.h"
#include "TMainForm.h"
#include "TOnlineRule.h"
#include "TStateFile.h"
#include "TTimer.h"
#include "TextForms.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Every user with totals, interval traffic and ports, a name and a spread of ages, as
// a busy site has them; 100 routers.
void Fill(TDaten& d, int users)
{
    d.LocalSubnets = {"10"};
    for (int i = 0; i < users; ++i) {
        const std::string ip =
            "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
        d.AddUser(ip, "02:00:00:00:00:01", i % 3 ? "eth1" : "wlan0", Noon);
        d.UserName[i] = "Client " + std::to_string(i);
        d.UserDL.Set(i, std::to_string(1'000'003LL * (i % 977)));
        d.UserUL.Set(i, std::to_string(7'919LL * (i % 331)));
        d.UserCUL.Set(i, std::to_string(1000 + i));
        d.UserCDL.Set(i, std::to_string(50000 + i));
        d.UserCPort[i].Add(443, 40000 + i);
        d.UserCPort[i].Add(53, 10000);
        TLocalTime seen = Noon;
        seen.MsOfDay -= (i % 200) * 1000;
        d.UserLastTime[i] = StampText(seen);
        d.UserMACTime[i] = StampText(seen);
    }
    for (int r = 0; r < 100; ++r)
        d.AddRouter("172.16.0." + std::to_string(r), 1000 + r, Noon);
}

// The holds of one run of a job, each timed alone.
class THolds {
public:
    template <typename Job>
    void Hold(Job&& job)
    {
        const auto start = Clock::now();
        job();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        Longest = std::max(Longest, ms);
        Total += ms;
    }
    double Longest = 0;
    double Total = 0;
};

void Print(const char* job, int users, const std::vector<THolds>& runs)
{
    double longest = 0;
    double total = 0;
    for (const THolds& run : runs) {
        longest = std::max(longest, run.Longest);
        total += run.Total;
    }
    std::printf("%-22s %8d %12.1f %10.1f\n", job, users, longest, total / static_cast<double>(runs.size()));
    std::fflush(stdout);
}

template <typename Run>
void Measure(const char* job, int users, int runs, Run&& run)
{
    std::vector<THolds> all(static_cast<std::size_t>(runs));
    for (THolds& holds : all)
        run(holds);
    Print(job, users, all);
}

void MeasureStore(int users, int runs)
{
    TDaten d;
    Fill(d, users);
    Measure("state save", users, runs, [&](THolds& holds) {
        std::string text;
        holds.Hold([&] { text = TStateFile::Format(d); });
    });
    Measure("export-state save", users, runs, [&](THolds& holds) {
        std::string text;
        holds.Hold([&] { text = TExportStateFile::Format(d, {}); });
    });
    // A run: its snapshot, the export state naming it (its rows beside the interval,
    // as the coordinator keeps them), and after the commit its octets taken off the
    // counters; each on a copy of the store, so that every run finds the same traffic.
    std::vector<THolds> build(static_cast<std::size_t>(runs));
    std::vector<THolds> prepare(build.size());
    std::vector<THolds> settle(build.size());
    for (std::size_t run = 0; run < build.size(); ++run) {
        TDaten copy = d;
        TExportJob job;
        build[run].Hold([&] { job = BuildExportJob(copy, Noon); });
        std::string text;
        TUnsettledRun inFlight;
        prepare[run].Hold([&] {
            inFlight = {"run", job.Traffic};
            text = TExportStateFile::FormatKeptRuns(copy, {&inFlight});
        });
        settle[run].Hold([&] { TakeExportedTraffic(copy, job.Traffic); });
    }
    Print("export snapshot", users, build);
    Print("export run's state", users, prepare);
    Print("export settle", users, settle);
    Measure("metrics snapshot", users, runs, [&](THolds& holds) {
        TMetricsSnapshot snapshot;
        holds.Hold([&] { snapshot = BuildMetricsSnapshot(d, {}); });
    });
    Measure("web device list", users, runs, [&](THolds& holds) {
        std::vector<TDeviceListRow> rows;
        holds.Hold([&] { rows = TakeDeviceList(d); });
    });
}

// Ticks of the main window (offscreen) after its first, as the timers run them: the
// online rule's pass and the display tick in their parts, each part (with the painting
// of what changed) one hold, until both are through; a tenth of the users charged
// between ticks.
void MeasureTick(int users, int runs)
{
    TDaten d;
    Fill(d, users);
    TCollector collector(d, 0, 0);
    collector.Clock = [] { return Noon; };
    TMainForm form(d, collector);
    form.show();
    form.Timer(QStringLiteral("TimerShowing")).SetEnabled(false);
    form.TimerShowingTimer();
    QApplication::processEvents();
    // Only the ticks this drives run.
    collector.Timer(QStringLiteral("TimerOnline")).SetEnabled(false);
    std::size_t next = 0;
    Measure("display tick", users, runs, [&](THolds& holds) {
        for (int k = 0; k < users / 10; ++k) {
            d.UserDL.Add(next, 1'500);
            next = (next + 1) % static_cast<std::size_t>(users);
        }
        holds.Hold([&] { emit form.Timer(QStringLiteral("TimerOnline")).Timeout(); });
        holds.Hold([&] { emit form.Timer(QStringLiteral("TimerShowing")).Timeout(); });
        while (form.TickRunning() || collector.OnlineRule().Passing())
            holds.Hold([&] { QApplication::processEvents(); });
        holds.Hold([&] { QApplication::processEvents(); });
    });
}
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The window's state file and local history go to a folder of their own.
    const QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool tickOnly = argc > 1 && std::strcmp(argv[1], "--tick") == 0;
    const std::vector<int> sizes = quick ? std::vector<int>{2000} : std::vector<int>{65000, 262144};
    const int runs = quick ? 1 : 3;
    std::printf("%-22s %8s %12s %10s\n", "job", "users", "longest ms", "total ms");
    for (int users : sizes) {
        if (!tickOnly)
            MeasureStore(users, runs);
        MeasureTick(users, runs);
    }
    return 0;
}
