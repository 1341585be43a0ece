/*
 * Keeps one deadline per connection in a map guarded by Mutex, and has a thread of its own sleep
 * until the earliest one and shut down each socket whose deadline has passed. Started adds an
 * entry and wakes the thread, Finished sets the deadline a full Timeout ahead, and Closed drops
 * the entry. The destructor sets Stopping, wakes the thread and joins it.
 */
#include "TConnectionDeadlines.h"

#include <sys/socket.h>

TConnectionDeadlines::TConnectionDeadlines(std::chrono::milliseconds timeout)
    : Timeout(timeout), Thread([this] { Run(); })
{
}

TConnectionDeadlines::~TConnectionDeadlines()
{
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
    }
    Changed.notify_all();
    Thread.join();
}

void TConnectionDeadlines::Started(const void* connection, int socket)
{
    {
        std::lock_guard lock(Mutex);
        Entries[connection] = {socket, TClock::now() + Timeout};
    }
    // The thread may be waiting for no deadline at all (every other one cut or none).
    Changed.notify_all();
}

void TConnectionDeadlines::Finished(const void* connection)
{
    std::lock_guard lock(Mutex);
    const auto found = Entries.find(connection);
    if (found != Entries.end())
        found->second.Deadline = TClock::now() + Timeout;
}

void TConnectionDeadlines::Closed(const void* connection)
{
    std::lock_guard lock(Mutex);
    Entries.erase(connection);
}

void TConnectionDeadlines::Run()
{
    std::unique_lock lock(Mutex);
    while (!Stopping) {
        const TClock::time_point now = TClock::now();
        TClock::time_point next = TClock::time_point::max();
        for (auto& [connection, entry] : Entries) {
            if (entry.Cut)
                continue;
            if (entry.Deadline <= now) {
                // The server sees the end of the stream and closes the connection itself.
                ::shutdown(entry.Socket, SHUT_RDWR);
                // Marked so later passes neither shut the socket again nor take its past deadline
                // as the next wake-up.
                entry.Cut = true;
            } else if (entry.Deadline < next) {
                next = entry.Deadline;
            }
        }
        if (next == TClock::time_point::max())
            Changed.wait(lock);
        else
            Changed.wait_until(lock, next);
    }
}
