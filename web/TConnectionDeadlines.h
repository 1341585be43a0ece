#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

// Cuts off connections that take longer than the time-out for a request: from the
// connection's start, or from the end of its previous request, to the end of the next.
// libmicrohttpd's own time-out counts only silence, so a client that sends or reads a
// byte a second would keep its connection for hours; here its socket is shut down and
// the server closes it as a connection the client ended.
//
// Keyed by the server's connection handle; Started, Finished and Closed come from the
// server's thread, the cutting from a thread of its own. Closed is told before the
// server closes the socket, and cutting holds the same lock, so a socket number that is
// already another connection's is never shut down.
class TConnectionDeadlines {
public:
    using TClock = std::chrono::steady_clock;

    explicit TConnectionDeadlines(std::chrono::milliseconds timeout);
    ~TConnectionDeadlines();
    TConnectionDeadlines(const TConnectionDeadlines&) = delete;
    TConnectionDeadlines& operator=(const TConnectionDeadlines&) = delete;

    void Started(const void* connection, int socket);
    // A request was answered (or given up): the next one has the whole time-out again.
    void Finished(const void* connection);
    void Closed(const void* connection);

private:
    struct TEntry {
        int Socket;
        TClock::time_point Deadline;
        bool Cut = false;
    };

    void Run();

    const std::chrono::milliseconds Timeout;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::unordered_map<const void*, TEntry> Entries;
    bool Stopping = false;
    std::thread Thread;
};
