#pragma once

#include "TWebRequest.h"
#include "TWebRouter.h"

#include <functional>
#include <memory>
#include <string>

// An HTTP/1.1 server on one address and port, run by libmicrohttpd on one thread of
// its own with epoll: a connection costs a few kilobytes and a place in the epoll set,
// never a thread, so clients that connect and say nothing, or send a byte a second,
// cannot hold the server; the limits below bound what they can take.
//
// Handlers run on the server's thread, one at a time: a handler that waits holds every
// other request for that long, so a handler takes what it shows from a snapshot. One
// that cannot (it reads a file of unknown size) is registered as slow and runs on the
// slow worker instead (TSlowWorker).
class TWebServer {
public:
    // Why these limits: a thread-per-connection server was held for 30 s by 200 idle
    // clients. Here the connections together are bounded, and when they are all taken a
    // newcomer still gets a place: the connection that costs an honest client least gives
    // its own up (TConnectionAdmission). One client (an IPv4 address, an IPv6 /64) takes
    // at most an eighth of them, and every request must arrive, be answered and be sent
    // within the time-out from the connection's start or the end of its previous request,
    // so an idle client and one that sends or reads a byte a second are both cut off. A
    // request's head must fit the memory limit, its body the body limit (413 when it says
    // it is larger, the connection closed when a body without a length grows past it).
    static constexpr unsigned MaxConnections = 256;
    static constexpr unsigned MaxConnectionsPerAddress = 32;
    static constexpr unsigned ConnectionTimeoutSeconds = 10;
    static constexpr std::size_t ConnectionMemoryBytes = 32 * 1024;
    static constexpr std::size_t MaxBodyBytes = 64 * 1024;
    // Slow handlers run one at a time; this many more wait, a further one is answered 503.
    static constexpr unsigned SlowThreads = 1;
    static constexpr unsigned MaxSlowWaiting = 4;

    using THandler = TWebRouter::THandler;
    using TMatch = TWebRouter::TMatch;
    using TPace = TWebRouter::TPace;

    struct TOptions {
        // "" or "0.0.0.0": every IPv4 address of the host; an IPv6 address in brackets,
        // "[::1]", as the metrics settings write it.
        std::string Address = "0.0.0.0";
        int Port = 0;  // 0: any free port (Port() tells which)
        unsigned TimeoutSeconds = ConnectionTimeoutSeconds;
        // Told when a handler throws, on the thread it ran on (the server's or the slow
        // worker's): the route and the reason. The client gets a plain 500 without the reason.
        std::function<void(const std::string&)> HandlerFailed;
    };

    explicit TWebServer(TOptions options);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Routes are registered before Start (std::logic_error while it runs). An exact path
    // comes before a prefix, a longer prefix before a shorter one; a path without a route
    // is answered 404, a path whose routes take other methods 405.
    void Handle(std::string method, std::string path, THandler handler, TMatch match = TMatch::Exact,
                TPace pace = TPace::Quick);
    void Get(std::string path, THandler handler, TMatch match = TMatch::Exact);
    void Post(std::string path, THandler handler, TMatch match = TMatch::Exact);
    // A handler that may take long: on the slow worker, while the server answers others.
    void GetSlow(std::string path, THandler handler, TMatch match = TMatch::Exact);

    // Opens the port and starts serving. False, with the reason in German in error, when
    // it cannot (the port taken, the address not this host's); the caller may try again.
    bool Start(std::string& error);
    // Ends the server's thread, closes every connection and frees the port. Waits for a
    // slow handler at work; those still waiting are answered 503.
    void Stop();
    bool Running() const;
    // The port it listens on (the one chosen when asked for port 0); 0 while stopped.
    int Port() const;
    // Connections open right now (for the tests and the benchmark).
    unsigned Connections() const;
    // Slow requests running or waiting for the slow worker (likewise).
    unsigned SlowRequests() const;

private:
    struct TState;
    TOptions Options;
    TWebRouter Router;
    std::unique_ptr<TState> State;
};
