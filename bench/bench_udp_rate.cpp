// End to end over real UDP on loopback: the running main window (timers on, 1,000
// users refreshed every 750 ms) receives 30-record flow datagrams at a set rate for a
// while; afterwards it prints how many flows were lost (by the loss figure and by the
// kernel's UDP receive-error counters), the datagrams the listener's queue could not
// hold, and the program's CPU seconds per million flows (window and receiver thread).
// Usage: bench_udp_rate [-v 5|9|10] [-u users] [--web N,...] [seconds] [rate ...]
// (datagrams per second); with -v 9 or -v 10 the same flows go out as NetFlow v9 or
// IPFIX, after one template. With --web the web page is on, and every rate is run once
// per number listed, with that many pages open (TPagePoller: a page of 100 devices and
// the routers every 2 s), in the order given: "--web 0,1,0,5" runs without, with one,
// without and with five, so that a drift of the machine shows beside the difference.
// The program's threads run on the first core, the sender and the pages on the second,
// and the CPU figure is the whole process's time less theirs. It runs in a fresh
// temporary folder per round, as a new installation would, and the sending starts after the
// local history's first write (every user's row, a one-off at start).
// Two modes serve bench/peer-cpu.sh, which measures another build or another collector
// from outside with the same datagrams: "--state FOLDER" writes FOLDER/vexal.ini with the
// -u users and their local network and ends, and "--send-only PORT seconds rate" only
// sends (to 127.0.0.1:PORT, from the second core) and prints "sent N datagrams".
#include "BenchThreads.h"
#include "FlowSender.h"
#include "TCollector.h"
#include "THistoryKeeper.h"
#include "TDaten.h"
#include "TLocalHistory.h"
#include "TMainForm.h"
#include "TPageClient.h"
#include "TPagePoller.h"
#include "TTimedApplication.h"
#include "TUdpListener.h"
#include "TWebEndpoint.h"
#include "TWebServer.h"
#include "TExtraSettings.h"
#include "TextForms.h"
#include "TStateFile.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace FlowSender;
int Users = 1000;

struct TUdpCounters {
    long long InErrors = 0;
};

TUdpCounters ReadUdpCounters()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Udp:", 0) != 0)
            continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        TUdpCounters counters;
        while (names >> name && numbers >> number) {
            if (name == "InErrors")
                counters.InErrors = std::stoll(number);
        }
        return counters;
    }
    return {};
}

using TApplication = TTimedApplication<QApplication>;

// The pages a run has open (none: -1 for the page off, 0 for on but not open).
struct TPages {
    int Clients = -1;
    TPagePoller::TFigures Figures;  // summed over the clients
    TApplication::THeld Held;  // the store's thread, per snapshot
};

// The pages open on `port`, each one starting its 2 s round at another time.
std::vector<std::unique_ptr<TPagePoller>> OpenPages(int clients, int port)
{
    std::vector<std::unique_ptr<TPagePoller>> pages;
    for (int i = 0; i < clients; ++i)
        pages.push_back(std::make_unique<TPagePoller>(port, "/api/devices?sort=download&order=desc&offset=0&count=100",
                                                      1, TPagePoller::Period * i / clients));
    return pages;
}

TPagePoller::TFigures ClosePages(std::vector<std::unique_ptr<TPagePoller>>& pages)
{
    TPagePoller::TFigures sum;
    for (auto& page : pages) {
        const TPagePoller::TFigures figures = page->Stop();
        sum.Refreshes += figures.Refreshes;
        sum.Failed += figures.Failed;
        sum.DeviceBytes = figures.DeviceBytes;
        sum.TotalMs += figures.TotalMs;
        sum.MaxMs = std::max(sum.MaxMs, figures.MaxMs);
        sum.CpuSeconds += figures.CpuSeconds;
    }
    return sum;
}

std::string PagesText(const TPages& pages)
{
    if (pages.Clients <= 0)
        return pages.Clients < 0 ? "-" : "0";
    char text[120];
    const TPagePoller::TFigures& f = pages.Figures;
    std::snprintf(text, sizeof text, "%d: %d x %zu B, %.1f/%.1f ms, held %d x %.2f/%.2f ms%s", pages.Clients,
                  f.Refreshes, f.DeviceBytes, f.Refreshes ? f.TotalMs / f.Refreshes : 0.0, f.MaxMs, pages.Held.Count(),
                  pages.Held.MedianMs(), pages.Held.MaxMs(), f.Failed ? " FAILED" : "");
    return text;
}

void Round(TApplication& app, int version, int rate, double seconds, int clients)
{
    // The state file and the local history go here, not into the folder the benchmark
    // was started from, and every round starts without the previous one's state and history.
    const QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        std::exit(1);
    }
    if (clients >= 0) {
        TExtraSettings extra;
        extra.WebEnabled = true;
        extra.WebAddress = "127.0.0.1";
        extra.WebPort = TPageClient::FreePort();
        extra.Save();
    }
    TDaten d;
    d.LocalSubnets = {"10"};
    const TLocalTime now = TLocalTime::Now();
    for (int i = 0; i < Users; ++i)
        d.AddUser(UserAddress(i), "02:00:00:00:00:01", "eth1", now);
    TCollector collector(d, 0, 0);
    TMainForm form(d, collector);
    form.show();
    const quint16 port = form.Collector().Ingest().FlowListener().Port();
    QTest::qWait(200);
    if (TLocalHistory* history = form.Collector().HistoryKeeper().History())
        history->WaitForWrites();
    TPages pages;
    pages.Clients = clients;
    std::vector<std::unique_ptr<TPagePoller>> open;
    if (clients >= 0) {
        const TWebServer* server = collector.WebEndpoint().Server();
        if (!server) {
            std::fprintf(stderr, "the web page did not start\n");
            std::exit(1);
        }
        app.Watch(&collector.WebEndpoint());
        open = OpenPages(clients, server->Port());
    }

    const TUdpCounters before = ReadUdpCounters();
    const double cpuBefore = BenchThreads::ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::atomic<long long> sent{-1};
    double senderCpu = 0;
    std::thread sender([&] { sent = Send(version, port, Users, rate, seconds, 1000, senderCpu); });
    while (sent < 0)
        QTest::qWait(50);
    sender.join();
    // Let the window finish what is queued (the receiver thread may still hold some).
    QTest::qWait(200);
    while (form.Collector().Ingest().FlowListener().Waiting() > 0)
        QTest::qWait(50);
    QTest::qWait(300);
    pages.Figures = ClosePages(open);
    pages.Held = app.Held();
    app.Watch(nullptr);
    const double cpu = BenchThreads::ProcessCpuSeconds() - cpuBefore - senderCpu - pages.Figures.CpuSeconds;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const TUdpCounters after = ReadUdpCounters();

    const long long flowsSent = sent * Records;
    long long flowsSeen = 0;
    long long lost = flowsSent;
    if (d.RouterCount() == 1) {
        // Counted by the octets that arrived, the same measure for every version.
        const long long octets = d.RouterUpload.Value(0) + d.RouterDownload.Value(0);
        flowsSeen = octets / OctetsPerDatagram * Records;
        lost = flowsSent - flowsSeen;
    }
    std::printf("%10d %12lld %12lld %10lld %14lld %12llu %16.3f %14.1f   %s\n", rate, sent.load(), flowsSeen, lost,
                // A datagram dropped for a full receive buffer counts in both InErrors
                // and RcvbufErrors: InErrors alone is every datagram the kernel lost.
                after.InErrors - before.InErrors,
                static_cast<unsigned long long>(form.Collector().Ingest().FlowListener().QueueDrops()),
                flowsSeen ? cpu / (static_cast<double>(flowsSeen) / 1e6) : 0.0, 100.0 * cpu / wall,
                PagesText(pages).c_str());
    std::fflush(stdout);
}

// "0,1,0,5" as numbers.
std::vector<int> Numbers(const std::string& list)
{
    std::vector<int> numbers;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        numbers.push_back(std::atoi(item.c_str()));
    return numbers;
}

// The users the sender's flows belong to, as a program started in `folder` loads them.
int WriteState(const std::string& folder)
{
    TDaten d;
    d.LocalSubnets = {"10"};
    const TLocalTime now = TLocalTime::Now();
    for (int i = 0; i < Users; ++i)
        d.AddUser(UserAddress(i), "02:00:00:00:00:01", "eth1", now);
    if (!TStateFile::Save(d, folder + "/vexal.ini")) {
        std::fprintf(stderr, "cannot write %s/vexal.ini\n", folder.c_str());
        return 1;
    }
    return 0;
}

int SendOnly(int version, int port, double seconds, int rate)
{
    double cpu = 0;
    const long long sent = Send(version, static_cast<quint16>(port), Users, rate, seconds, 1000, cpu);
    std::printf("sent %lld datagrams\n", sent);
    return 0;
}
}

int main(int argc, char** argv)
{
    int version = 5;
    std::vector<int> pages{-1};
    std::string stateFolder;
    int sendPort = 0;
    int first = 1;
    for (; argc > first + 1; first += 2) {
        const std::string option = argv[first];
        if (option == "-v")
            version = std::atoi(argv[first + 1]);
        else if (option == "-u")
            Users = std::atoi(argv[first + 1]);
        else if (option == "--web")
            pages = Numbers(argv[first + 1]);
        else if (option == "--state")
            stateFolder = argv[first + 1];
        else if (option == "--send-only")
            sendPort = std::atoi(argv[first + 1]);
        else
            break;
    }
    if (!stateFolder.empty())
        return WriteState(stateFolder);
    const double seconds = argc > first ? std::atof(argv[first]) : 10.0;
    std::vector<int> rates;
    for (int i = first + 1; i < argc; ++i)
        rates.push_back(std::atoi(argv[i]));
    if (sendPort > 0)
        return SendOnly(version, sendPort, seconds, rates.empty() ? 50000 : rates.front());
    if (rates.empty())
        rates = {20000, 50000, 75000, 100000};

    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    BenchThreads::PinToCore(0);

    std::printf("NetFlow version %d, %d users, %d flows per datagram\n", version, Users, Records);
    std::printf(
        "%10s %12s %12s %10s %14s %12s %16s %14s   %s\n", "rate/s", "datagrams", "flows", "lost", "kernel drops",
        "queue drops", "CPU s/M flows", "program CPU %",
        "pages open: refreshes x device list B, refresh mean/max ms, store thread held: snapshots x median/max ms");
    for (int rate : rates)
        for (int clients : pages)
            Round(app, version, rate, seconds, clients);
    return 0;
}
