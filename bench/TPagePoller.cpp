/*
 * Polls like an open web page from a thread of its own. The constructor starts Run, which waits on
 * the condition variable until each due time, fetches the device list and the router table through
 * one TPageClient, and adds up its figures locally. Stop sets Stopping under the mutex, wakes the
 * thread and joins it; Run copies its figures into the shared member only as it exits, so Stop
 * reads them after the join.
 */
#include "TPagePoller.h"

#include "BenchThreads.h"
#include "TPageClient.h"

#include <algorithm>

TPagePoller::TPagePoller(int port, std::string devicesTarget, int core, std::chrono::milliseconds delay)
    : Thread([this, port, target = std::move(devicesTarget), core, delay] { Run(port, target, core, delay); })
{
}

TPagePoller::~TPagePoller()
{
    Stop();
}

TPagePoller::TFigures TPagePoller::Stop()
{
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
    return Figures;
}

void TPagePoller::Run(int port, const std::string& devicesTarget, int core, std::chrono::milliseconds delay)
{
    BenchThreads::PinToCore(core);
    TPageClient client(port);
    auto next = std::chrono::steady_clock::now() + delay;
    TFigures figures;
    for (;;) {
        {
            std::unique_lock lock(Mutex);
            // wait_until returns true only once Stopping is set, before or during the wait; a
            // timeout with Stopping still false goes on to a refresh.
            if (Wake.wait_until(lock, next, [this] { return Stopping; }))
                break;
        }
        // As the page does it: the next refresh is due a period after this one was.
        next += Period;
        const TPageClient::TAnswer devices = client.Get(devicesTarget);
        const TPageClient::TAnswer routers = client.Get("/api/routers");
        ++figures.Refreshes;
        // Each refresh adds 0, 1 or 2 here, one for each of its two answers that was not a 200.
        figures.Failed += (devices.Status != 200) + (routers.Status != 200);
        figures.DeviceBytes = devices.Body.size();
        figures.TotalMs += devices.Ms + routers.Ms;
        figures.MaxMs = std::max(figures.MaxMs, devices.Ms + routers.Ms);
    }
    figures.CpuSeconds = BenchThreads::ThreadCpuSeconds();
    std::lock_guard lock(Mutex);
    Figures = figures;
}
