/*
 * Places the calling receiver thread: it pins the thread to the highest-numbered core in its
 * affinity mask when that mask holds two or more cores. It then tries to lower the thread's nice
 * value to ReceiverNice, and falls back to the lowest value RLIMIT_NICE permits. A step that
 * cannot be taken leaves a reason in Problem instead of failing. ReceiverPlacementText turns the
 * result into one line.
 */
#include "ReceiverPlacement.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The lowest nice value the process may set without privilege, from RLIMIT_NICE
// (a limit of n allows 20 - n), or 0 when the limit allows no raise at all.
int NiceFloorByLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    // Example: a soft limit of 30 gives 20 - 30 = -10, and 45 gives -25, which is clamped to -20.
    // A limit of 20 or less allows no raise, so the result is 0.
    const long floor = 20 - static_cast<long>(limit.rlim_cur);
    return floor < 0 ? static_cast<int>(floor < -20 ? -20 : floor) : 0;
}
}

TReceiverPlacement PlaceReceiverThread()
{
    TReceiverPlacement placement;
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    placement.Thread = static_cast<int>(thread);

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 means the calling thread. With a single allowed core the pinning is skipped and Cpu
    // stays -1.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
        int last = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                last = cpu;
        cpu_set_t own;
        CPU_ZERO(&own);
        CPU_SET(last, &own);
        if (::sched_setaffinity(0, sizeof own, &own) == 0)
            placement.Cpu = last;
        else
            placement.Problem = std::string("Kern nicht festgelegt: ") + std::strerror(errno);
    }

    // Per thread on Linux: PRIO_PROCESS with a thread's id sets that thread alone.
    errno = 0;
    // errno is cleared first because -1 is a valid priority. A thread already at ReceiverNice or
    // higher is left as it is.
    const int before = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0 || before <= ReceiverNice) {
        placement.Nice = errno != 0 ? 0 : before;
        return placement;
    }
    int wanted = ReceiverNice;
    if (::setpriority(PRIO_PROCESS, thread, wanted) != 0) {
        const int denied = errno;
        // Example: from nice 0 with a limit of 25, -10 is denied, so the floor -5 is tried, and if
        // it is granted Nice becomes -5.
        wanted = NiceFloorByLimit();
        if (wanted >= before || ::setpriority(PRIO_PROCESS, thread, wanted) != 0) {
            placement.Nice = before;
            if (!placement.Problem.empty())
                placement.Problem += "; ";
            placement.Problem += "kein Vorrang (nice " + std::to_string(ReceiverNice) + "): ";
            placement.Problem += denied == EPERM || denied == EACCES
                                     ? "nicht erlaubt, LimitNICE=-10 oder CAP_SYS_NICE fehlt"
                                     : std::strerror(denied);
            return placement;
        }
    }
    placement.Nice = wanted;
    return placement;
}

std::string ReceiverPlacementText(const TReceiverPlacement& placement)
{
    std::string text = placement.Cpu >= 0 ? "Kern " + std::to_string(placement.Cpu) : "ohne eigenen Kern";
    text += ", nice " + std::to_string(placement.Nice);
    if (!placement.Problem.empty())
        text += " (" + placement.Problem + ")";
    return text;
}
