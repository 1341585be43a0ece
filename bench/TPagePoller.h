#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// One open web page as the collector sees it: from `delay` on, every 2 s a page of the
// device list (`devicesTarget`) and the router table, on one kept-alive connection, from
// a thread of its own pinned to `core` (the load's core, not the program's).
class TPagePoller {
public:
    static constexpr std::chrono::milliseconds Period{2000};

    struct TFigures {
        int Refreshes = 0;
        int Failed = 0;  // answers that were not 200 or did not arrive whole
        std::size_t DeviceBytes = 0;  // the last device list answer's body
        double TotalMs = 0;  // both requests of a refresh together
        double MaxMs = 0;
        double CpuSeconds = 0;  // the poller thread's own, to be taken off the program's
    };

    TPagePoller(int port, std::string devicesTarget, int core, std::chrono::milliseconds delay);
    ~TPagePoller();
    TPagePoller(const TPagePoller&) = delete;
    TPagePoller& operator=(const TPagePoller&) = delete;

    // Ends the polling (a refresh under way finishes) and tells what it did.
    TFigures Stop();

private:
    void Run(int port, const std::string& devicesTarget, int core, std::chrono::milliseconds delay);

    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stopping = false;
    TFigures Figures;
    std::thread Thread;
};
