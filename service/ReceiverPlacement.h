#pragma once

#include <string>

// Where a listener's receiver thread runs, and with what weight. The receiver only
// copies datagrams out of the kernel's buffer, a few microseconds each, but it must get
// the CPU the moment they come: a socket buffer of a few MB is gone in milliseconds at
// a busy router's rate, and every other runnable thread on the machine (the counting,
// the display, a compiler or a backup) would otherwise take turns with it.
//
// So on a machine with two or more cores it takes the last core it may use as its own
// (the scheduler then moves the counting and everything else of equal weight to the
// others), and it asks for a higher weight than ordinary threads (nice ReceiverNice):
// allowed for root, for a process with CAP_SYS_NICE, or within RLIMIT_NICE (the
// service unit sets LimitNICE for it). Neither is needed to work; what was not granted
// is said once, with the reason.
struct TReceiverPlacement {
    // The thread's id (as the kernel names it in /proc/self/task).
    int Thread = 0;
    // The core the thread was pinned to, or -1 (one core only, or the pinning failed).
    int Cpu = -1;
    // The nice value it runs with (0: as the process).
    int Nice = 0;
    // Why a step was not taken, empty when both were.
    std::string Problem;
};

inline constexpr int ReceiverNice = -10;

// Called on the receiver thread itself, once, before it reads.
TReceiverPlacement PlaceReceiverThread();

// "Kern 1, nice -10" or what was not granted, for the start message.
std::string ReceiverPlacementText(const TReceiverPlacement& placement);
