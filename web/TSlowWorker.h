#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads of their own for handlers that may take long (a report read from the
// history), so that the server's thread answers every other request meanwhile. Bounded
// in both: its threads, and the jobs that may wait for them; a job beyond is refused and
// its client told to come back later, since a queue without a bound would only hold
// connections while the answers grow stale.
class TSlowWorker {
public:
    // `run` true: do the work; false: the worker stops before it got to the job, which
    // still must let its client go. Either way the job is called exactly once.
    using TJob = std::function<void(bool run)>;

    TSlowWorker(unsigned threads, unsigned maxWaiting);
    ~TSlowWorker();
    TSlowWorker(const TSlowWorker&) = delete;
    TSlowWorker& operator=(const TSlowWorker&) = delete;

    // False, the job not taken, when `maxWaiting` jobs wait already or the worker stops.
    bool Submit(TJob job);
    // Takes no job any more, calls those waiting with false and waits for those running.
    void Stop();
    // Jobs taken and not done yet, those running among them.
    unsigned Taken() const;

private:
    void Run();

    const unsigned MaxWaiting;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TJob> Waiting;
    unsigned Running = 0;
    bool Stopping = false;
    std::vector<std::thread> Threads;
};
