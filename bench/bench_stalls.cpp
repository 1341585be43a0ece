// How long each periodic job holds the thread that owns the store (the one that counts
// the flows), with 65,000 and 262,144 users: the display tick with its online pass,
// the two saves as far as they run on that thread (the steps of vexal.ini's copy of the
// users, the text of vexal-export.dat), the export run's snapshot and the putting down
// of its counters, and the steps of the snapshots of /metrics and of the web device list. Whatever a job holds the
// thread for is the longest gap the counting can see between two batches while it
// runs. Prints a table: job, users, longest hold, total per run (the mean of a few).
// `--quick` takes 2,000 users and one run, to keep it building and running.
#include "ExportJob.h"
#include "DeviceList.h"
#include "MetricsSnapshot.h"
#include "MirrorSteps.h"
#include "TDaten.h"
#include "StepBudget.h"
#include "TExportJobBuilder.h"
#include "TExportStateFile.h"
#include "TExportStateText.h"
#include "TMainForm.h"
#include "TOnlineRule.h"
#include "TStateFile.h"
#include "TStateKeeper.h"
#include "TTimer.h"
#include "TextForms.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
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

// A tenth of the users charged, as between two runs of a periodic job.
void ChargeTenth(TDaten& d, std::size_t& next)
{
    for (std::size_t k = 0; k < d.UserCount() / 10; ++k) {
        d.UserDL.Add(next, 1'500);
        next = (next + 1) % d.UserCount();
    }
}

// Turns of the store's event loop, each one hold, until done() (polled between them,
// with a short pause that no hold includes).
template <typename Done>
void HoldTurns(THolds& holds, Done&& done)
{
    while (!done()) {
        holds.Hold([] { QCoreApplication::processEvents(); });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A snapshot asked for by a reader thread, as a scrape or a page does, while this
// thread (the store's) turns its event loop: each step on it is one hold.
template <typename T>
void HoldSnapshot(THolds& holds, const std::shared_ptr<TStoreSnapshot<T>>& snapshots)
{
    std::atomic<bool> done = false;
    std::thread reader([&] {
        snapshots->Fresh();
        done = true;
    });
    HoldTurns(holds, [&] { return done.load(); });
    reader.join();
}

void MeasureStore(int users, int runs)
{
    TDaten d;
    Fill(d, users);
    std::size_t next = 0;
    // The periodic save: the copy of the users brought up to date in steps on this
    // thread, the text made and written on the saver's. The first run copies every row.
    TStateKeeper keeper(d);
    // The application's first turn (the platform starting) is no job's.
    QCoreApplication::processEvents();
    Measure("state save", users, runs, [&](THolds& holds) {
        ChargeTenth(d, next);
        holds.Hold([&] { keeper.SavePeriodically(); });
        HoldTurns(holds, [&] { return !keeper.Saving(); });
    });
    // The export's jobs go in steps (TExportCoordinator), each timed as one hold; what
    // is left of the text (the runs' lines, the checksum) is written on the saver's or
    // the export's thread and is no hold.
    const auto takeText = [](const TDaten& store, THolds& holds, const std::vector<TExportStateText::TRun>& named) {
        std::unique_ptr<TExportStateText> text;
        auto step = TExportStateText::TStep::More;
        holds.Hold([&] {
            text = std::make_unique<TExportStateText>(store);
            step = TakeWithinBudget([&](std::size_t rows) { return text->Step(rows); });
        });
        while (step != TExportStateText::TStep::Done)
            holds.Hold([&] { step = TakeWithinBudget([&](std::size_t rows) { return text->Step(rows); }); });
        return std::move(*text).Finish(named);
    };
    Measure("export-state save", users, runs, [&](THolds& holds) { takeText(d, holds, {}); });
    // A run: its snapshot, the export state naming it (its rows beside the interval,
    // shared with the export's thread), and after the commit its octets taken off the
    // counters; each on a copy of the store, so that every run finds the same traffic.
    std::vector<THolds> build(static_cast<std::size_t>(runs));
    std::vector<THolds> prepare(build.size());
    std::vector<THolds> settle(build.size());
    for (std::size_t run = 0; run < build.size(); ++run) {
        TDaten copy = d;
        std::unique_ptr<TExportJobBuilder> builder;
        std::shared_ptr<const TExportJob> job;
        auto step = TExportJobBuilder::TStep::More;
        const auto takeStep = [&] {
            step = TakeWithinBudget([&](std::size_t rows) { return builder->Step(rows); });
            if (step == TExportJobBuilder::TStep::Done)
                job = std::make_shared<const TExportJob>(std::move(*builder).Take());
        };
        build[run].Hold([&] {
            builder = std::make_unique<TExportJobBuilder>(copy, Noon);
            takeStep();
        });
        while (step != TExportJobBuilder::TStep::Done)
            build[run].Hold(takeStep);
        takeText(copy, prepare[run], {{"run", &job->Traffic}});
        // The counting looks users up all the time, so their index is built when a run
        // settles; a fresh copy would build it at its first lookup, inside the settle.
        copy.UserIP.IndexOf(copy.UserIP[0]);
        const std::span<const TTrafficRow> rows(job->Traffic);
        enum class TSettled { More, Done };
        for (std::size_t settled = 0; settled < rows.size();)
            settle[run].Hold([&] {
                TakeWithinBudget([&](std::size_t slice) {
                    const std::size_t count = std::min(rows.size() - settled, slice);
                    TakeExportedTraffic(copy, rows.subspan(settled, count));
                    settled += count;
                    return settled == rows.size() ? TSettled::Done : TSettled::More;
                });
            });
    }
    Print("export snapshot", users, build);
    Print("export run's state", users, prepare);
    Print("export settle", users, settle);
    // On the export's thread, no hold: a run found committed after its answer was lost
    // comes off the rows of the next one (every client in both).
    Measure("export earlier rows", users, 1, [&](THolds& holds) {
        const TExportJob job = BuildExportJob(d, Noon);
        std::vector<TTrafficRow> rows = job.Traffic;
        holds.Hold([&] { TakeOffEarlierRows(rows, job.Traffic); });
    });
    // The snapshots of /metrics and of the device list, each source with its copy of
    // the users as the program has it; the first run copies every row.
    QObject store;
    const auto wait = std::chrono::milliseconds(600'000);
    auto metrics = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(wait);
    metrics->SetSteps(&store, MirrorSteps<TMetricsSnapshot>(d, [&d](std::shared_ptr<const TUserMirror> mirror) {
        return [&d, mirror = std::move(mirror), routers = MetricsRouters(d)] {
            TMetricsSnapshot snapshot;
            snapshot.Routers = routers;
            snapshot.Devices = MetricsDevices(*mirror);
            return snapshot;
        };
    }));
    Measure("metrics snapshot", users, runs, [&](THolds& holds) {
        ChargeTenth(d, next);
        HoldSnapshot(holds, metrics);
    });
    auto devices = std::make_shared<TStoreSnapshot<std::vector<TDeviceListRow>>>(wait);
    devices->SetSteps(&store,
                      MirrorSteps<std::vector<TDeviceListRow>>(d, [](std::shared_ptr<const TUserMirror> mirror) {
                          return [mirror = std::move(mirror)] { return TakeDeviceList(*mirror); };
                      }));
    Measure("web device list", users, runs, [&](THolds& holds) {
        ChargeTenth(d, next);
        HoldSnapshot(holds, devices);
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
