#pragma once

#include "TWebRequest.h"

#include <functional>
#include <string>
#include <vector>

// The routes of a server and which one a request goes to. An exact path comes before a
// prefix, a longer prefix before a shorter one; a path without a route is answered 404,
// a path whose routes take other methods 405. Read by several threads once filled.
class TWebRouter {
public:
    using THandler = std::function<TWebAnswer(const TWebRequest&)>;
    enum class TMatch { Exact, Prefix };
    // Where a handler runs: on the server's thread, or, for one that may take long (it
    // reads files, it waits), on the slow worker, so that it never holds other answers.
    enum class TPace { Quick, Slow };

    struct TRoute {
        std::string Method;
        std::string Path;
        TMatch Match;
        THandler Handler;
        TPace Pace;
    };

    // The route a request goes to, or the answer it gets without one (404, 405).
    struct TChoice {
        const TRoute* Route = nullptr;
        TWebAnswer Refusal;
    };

    void Add(TRoute route);
    TChoice Choose(const TWebRequest& request) const;
    // The handler's answer; a plain 500 when it throws, the reason told to `failed`.
    static TWebAnswer Run(const TRoute& route, const TWebRequest& request,
                          const std::function<void(const std::string&)>& failed);

private:
    std::vector<TRoute> Routes;
};
