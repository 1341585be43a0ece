/*
 * Runs submitted jobs on a fixed set of threads that take them in order from one queue, capped at
 * MaxWaiting, under a single mutex. Submit queues a job and wakes one thread; Stop, also called by
 * the destructor, empties the queue into a local list, wakes every thread, calls the taken-out
 * jobs with false and joins the threads.
 */
#include "TSlowWorker.h"

TSlowWorker::TSlowWorker(unsigned threads, unsigned maxWaiting) : MaxWaiting(maxWaiting)
{
    for (unsigned i = 0; i < threads; ++i)
        Threads.emplace_back([this] { Run(); });
}

TSlowWorker::~TSlowWorker()
{
    Stop();
}

bool TSlowWorker::Submit(TJob job)
{
    {
        std::lock_guard lock(Mutex);
        if (Stopping || Waiting.size() >= MaxWaiting)
            return false;
        Waiting.push_back(std::move(job));
    }
    Changed.notify_one();
    return true;
}

void TSlowWorker::Stop()
{
    std::deque<TJob> left;
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
        left.swap(Waiting);
    }
    Changed.notify_all();
    for (TJob& job : left)
        job(false);
    for (std::thread& thread : Threads) {
        if (thread.joinable())
            thread.join();
    }
}

void TSlowWorker::Run()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(Mutex);
            Changed.wait(lock, [this] { return Stopping || !Waiting.empty(); });
            if (Stopping)
                return;
            job = std::move(Waiting.front());
            Waiting.pop_front();
            ++Running;
        }
        // Called outside the lock so other threads keep taking jobs meanwhile; Running counts it
        // so that Taken includes it.
        job(true);
        std::lock_guard lock(Mutex);
        --Running;
    }
}

unsigned TSlowWorker::Taken() const
{
    std::lock_guard lock(Mutex);
    return static_cast<unsigned>(Waiting.size()) + Running;
}
