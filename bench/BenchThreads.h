#pragma once

#include <sched.h>
#include <time.h>

// Where a benchmark's threads run and what they cost: the program on the first core, the
// load it is measured under (senders, page clients) on the second, and each load thread's
// CPU time taken off the process's, so the figure is the program's own.
namespace BenchThreads {

inline void PinToCore(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

inline double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double ThreadCpuSeconds()
{
    return Seconds(CLOCK_THREAD_CPUTIME_ID);
}

inline double ProcessCpuSeconds()
{
    return Seconds(CLOCK_PROCESS_CPUTIME_ID);
}

}
