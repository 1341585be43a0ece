#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One request as a handler sees it. The path and the query are decoded ("%C3%BC" is
// "ü", "+" in the query a space); header names are in lower case.
struct TWebRequest {
    std::string Method;  // "GET" (a HEAD request comes as "GET") or "POST"
    std::string Path;
    std::map<std::string, std::string> Query;    // the first of equal names
    std::map<std::string, std::string> Headers;  // equal names joined with ", "
    std::string Body;                            // at most TWebServer::MaxBodyBytes
    std::string Peer;                            // the client's address, "192.168.1.5" or "::1"

    // The header's value, or "" when the request has none; any case of the name.
    std::string Header(std::string_view name) const;
    // The query parameter's value, or "" when the request has none.
    std::string Parameter(const std::string& name) const;
};

// What a handler answers. The server adds the safe headers (TWebServer) to every
// answer unless the answer names the same header itself.
struct TWebAnswer {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;

    static TWebAnswer Text(int status, std::string text);
};

// An HTTP/1.1 server on one address and port, run by libmicrohttpd on one thread of
// its own with epoll: a connection costs a few kilobytes and a place in the epoll set,
// never a thread, so clients that connect and say nothing, or send a byte a second,
// cannot hold the server; the limits below bound what they can take.
//
// Handlers run on the server's thread, one at a time: a handler that waits holds every
// other request for that long, so a handler takes what it shows from a snapshot.
class TWebServer {
public:
    // Why these limits: a thread-per-connection server was held for 30 s by 200 idle
    // clients. Here the connections together are bounded (the rest wait in the kernel's
    // queue), one address takes at most an eighth of them, and every request must arrive,
    // be answered and be sent within the time-out from the connection's start or the end
    // of its previous request, so an idle client and one that sends or reads a byte a
    // second are both cut off. A request's head must fit the memory limit, its body the
    // body limit (413 when it says it is larger, the connection closed when a body without
    // a length grows past it).
    static constexpr unsigned MaxConnections = 256;
    static constexpr unsigned MaxConnectionsPerAddress = 32;
    static constexpr unsigned ConnectionTimeoutSeconds = 10;
    static constexpr std::size_t ConnectionMemoryBytes = 32 * 1024;
    static constexpr std::size_t MaxBodyBytes = 64 * 1024;

    using THandler = std::function<TWebAnswer(const TWebRequest&)>;
    enum class TMatch { Exact, Prefix };

    struct TOptions {
        // "" or "0.0.0.0": every IPv4 address of the host; an IPv6 address in brackets,
        // "[::1]", as the metrics settings write it.
        std::string Address = "0.0.0.0";
        int Port = 0;  // 0: any free port (Port() tells which)
        unsigned TimeoutSeconds = ConnectionTimeoutSeconds;
        // Told on the server's thread when a handler throws: the route and the reason.
        // The client gets a plain 500 without the reason.
        std::function<void(const std::string&)> HandlerFailed;
    };

    explicit TWebServer(TOptions options);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Routes are registered before Start (std::logic_error while it runs). An exact path
    // comes before a prefix, a longer prefix before a shorter one; a path without a route
    // is answered 404, a path whose routes take other methods 405.
    void Handle(std::string method, std::string path, THandler handler, TMatch match = TMatch::Exact);
    void Get(std::string path, THandler handler, TMatch match = TMatch::Exact);
    void Post(std::string path, THandler handler, TMatch match = TMatch::Exact);

    // Opens the port and starts serving. False, with the reason in German in error, when
    // it cannot (the port taken, the address not this host's); the caller may try again.
    bool Start(std::string& error);
    // Ends the server's thread, closes every connection and frees the port.
    void Stop();
    bool Running() const;
    // The port it listens on (the one chosen when asked for port 0); 0 while stopped.
    int Port() const;
    // Connections open right now (for the tests and the benchmark).
    unsigned Connections() const;

private:
    struct TRoute {
        std::string Method;
        std::string Path;
        TMatch Match;
        THandler Handler;
    };
    struct TState;
    TOptions Options;
    std::vector<TRoute> Routes;
    std::unique_ptr<TState> State;
};
