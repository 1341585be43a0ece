/*
 * Holds routes in the order added; for each request it keeps the matching routes of the highest
 * rank, then picks by method, else builds a 404 or 405. Run calls the handler and turns any
 * exception into a 500.
 */
#include "TWebRouter.h"

#include <exception>
#include <limits>

void TWebRouter::Add(TRoute route)
{
    Routes.push_back(std::move(route));
}

TWebRouter::TChoice TWebRouter::Choose(const TWebRequest& request) const
{
    // The routes that take the path, most specific first: an exact one, else those of
    // the longest prefix.
    std::vector<const TRoute*> routes;
    std::size_t best = 0;
    for (const TRoute& route : Routes) {
        const bool exact = route.Match == TMatch::Exact;
        if (exact ? request.Path != route.Path : !request.Path.starts_with(route.Path))
            continue;
        // Exact outranks every prefix; a prefix ranks by its length plus one, so even an empty
        // prefix beats the starting 0. E.g. for "/static/app.js", "/static/" ranks 9 and "/" ranks
        // 2, so only "/static/" routes remain.
        const std::size_t rank = exact ? std::numeric_limits<std::size_t>::max() : route.Path.size() + 1;
        if (rank < best)
            continue;
        if (rank > best)
            routes.clear();
        best = rank;
        routes.push_back(&route);
    }
    if (routes.empty())
        return {nullptr, TWebAnswer::Text(404, "Nicht gefunden\n")};
    for (const TRoute* route : routes) {
        // Among equally ranked routes, the first one added with the request's method wins.
        if (route->Method == request.Method)
            return {route, {}};
    }
    TChoice refused{nullptr, TWebAnswer::Text(405, "Methode nicht erlaubt\n")};
    std::string allowed;
    for (const TRoute* route : routes)
        allowed += (allowed.empty() ? "" : ", ") + route->Method + (route->Method == "GET" ? ", HEAD" : "");
    refused.Refusal.Headers.emplace_back("Allow", allowed);
    return refused;
}

TWebAnswer TWebRouter::Run(const TRoute& route, const TWebRequest& request,
                           const std::function<void(const std::string&)>& failed)
{
    try {
        return route.Handler(request);
    } catch (const std::exception& e) {
        if (failed)
            failed(request.Method + " " + request.Path + ": " + e.what());
    } catch (...) {
        if (failed)
            failed(request.Method + " " + request.Path + ": unbekannter Fehler");
    }
    return TWebAnswer::Text(500, "Interner Fehler\n");
}
