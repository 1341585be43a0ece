// The longest gap in the counting while each periodic job runs, measured live: the real
// main window (offscreen) and collector receive NetFlow v5 over loopback at a moderate
// rate, one the window thread keeps up with, while one job at a time runs (the others'
// timers stopped): the display tick with the online pass, the periodic save (vexal.ini
// and the export state), /metrics scrapes and web device lists. The gap is the listener's
// longest wait: how long datagrams waited for the thread that counts them, whatever held
// it. "nothing" runs no job, the floor of the machine (scheduling, the event loop).
// The export run needs a database; its steps on the store's thread are in bench_stalls.
// Usage: bench_gaps [--quick] [rate [seconds per job [users ...]]]
//   defaults: 20000 datagrams/s, 3 s, 65000 and 262144 users; --quick: 2000 users, 0.5 s.
#include "FlowSender.h"
#include "TCollector.h"
#include "TDaten.h"
#include "TExtraSettings.h"
#include "THistoryKeeper.h"
#include "TLocalHistory.h"
#include "TMainForm.h"
#include "TPageClient.h"
#include "TTimer.h"
#include "TUdpListener.h"
#include "TWebEndpoint.h"
#include "TWebServer.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace FlowSender;

// Runs the event loop for ms, or until done() holds (asked every 20 ms). Not QTest::qWait:
// it sleeps 10 ms between its rounds of events, a gap of its own in the counting.
void Spin(int ms, const std::function<bool()>& done = {})
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QTimer ask;
    if (done) {
        QObject::connect(&ask, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        ask.start(20);
    }
    loop.exec();
}

// Requests to the program's own server from a thread of their own, while the window
// thread runs its event loop: `count` GETs of `target`, one after the other.
void Fetch(int port, const std::string& target, int count)
{
    std::atomic<bool> done{false};
    std::thread client([&] {
        TPageClient page(port);
        for (int i = 0; i < count; ++i)
            page.Get(target);
        done = true;
    });
    Spin(60'000, [&] { return done.load(); });
    client.join();
}

void Run(int users, int rate, double seconds)
{
    const QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        std::exit(1);
    }
    TExtraSettings extra;
    extra.WebEnabled = true;
    extra.WebAddress = "127.0.0.1";
    extra.WebPort = TPageClient::FreePort();
    extra.MetricsEnabled = true;
    extra.MetricsAddress = "127.0.0.1";
    extra.MetricsPort = TPageClient::FreePort();
    extra.Save();
    TDaten d;
    d.LocalSubnets = {"10"};
    const TLocalTime now = TLocalTime::Now();
    for (int i = 0; i < users; ++i)
        d.AddUser(UserAddress(i), "02:00:00:00:00:01", "eth1", now);
    TCollector collector(d, 0, 0);
    TMainForm form(d, collector);
    form.show();
    TUdpListener& listener = collector.Ingest().FlowListener();
    QTest::qWait(200);
    if (TLocalHistory* history = collector.HistoryKeeper().History())
        history->WaitForWrites();
    const int webPort = collector.WebEndpoint().Server() ? collector.WebEndpoint().Server()->Port() : 0;

    // Only the job measured runs: every periodic timer is stopped between jobs.
    TTimer& tick = form.Timer(QStringLiteral("TimerShowing"));
    TTimer& online = collector.Timer(QStringLiteral("TimerOnline"));
    TTimer& save = collector.Timer(QStringLiteral("TimerSave"));
    for (TTimer* timer : {&tick, &online, &save})
        timer->SetEnabled(false);

    struct TJob {
        const char* Name;
        std::function<void()> Run;
    };
    const int waitMs = static_cast<int>(seconds * 1000);
    const std::vector<TJob> jobs = {
        {"nothing", [&] { Spin(waitMs); }},
        {"display tick",
         [&] {
             tick.SetEnabled(true);
             online.SetEnabled(true);
             Spin(waitMs);
             tick.SetEnabled(false);
             online.SetEnabled(false);
         }},
        {"periodic save",
         [&] {
             emit save.Timeout();
             Spin(waitMs);
         }},
        {"metrics scrape", [&] { Fetch(webPort, "/metrics", 3); }},
        {"web device list", [&] { Fetch(webPort, "/api/devices?page=1", 5); }},
    };

    std::atomic<long long> sent{-1};
    double senderCpu = 0;
    const double sendSeconds = seconds * static_cast<double>(jobs.size() + 2) + 2.0;
    std::thread sender([&] { sent = Send(5, listener.Port(), users, rate, sendSeconds, 1000, senderCpu, -1); });
    Spin(1000);
    for (const TJob& job : jobs) {
        listener.TakeLongestWaitNs();
        job.Run();
        const double gapMs = static_cast<double>(listener.TakeLongestWaitNs()) / 1e6;
        std::printf("%-18s %8d %8d %14.1f\n", job.Name, users, rate, gapMs);
        std::fflush(stdout);
    }
    while (sent < 0)
        QTest::qWait(50);
    sender.join();
    QTest::qWait(200);
    while (listener.Waiting() > 0)
        QTest::qWait(50);
    const long long flowsSeen =
        d.RouterCount() == 1 ? (d.RouterUpload.Value(0) + d.RouterDownload.Value(0)) / OctetsPerDatagram * Records : 0;
    std::printf("%-18s %8d %8d %14s   sent %lld flows, counted %lld, lost %lld (kernel %llu, queue %llu)\n",
                "(whole run)", users, rate, "", sent * Records, flowsSeen, sent * Records - flowsSeen,
                static_cast<unsigned long long>(listener.KernelDrops()),
                static_cast<unsigned long long>(listener.QueueDrops()));
    std::fflush(stdout);
}
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    int first = 1;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick)
        ++first;
    const int rate = argc > first ? std::atoi(argv[first]) : 20000;
    const double seconds = argc > first + 1 ? std::atof(argv[first + 1]) : quick ? 0.5 : 3.0;
    std::vector<int> sizes;
    for (int i = first + 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = quick ? std::vector<int>{2000} : std::vector<int>{65000, 262144};
    std::printf("%-18s %8s %8s %14s\n", "job", "users", "rate/s", "longest gap ms");
    for (int users : sizes)
        Run(users, rate, seconds);
    return 0;
}
