#pragma once

#include <map>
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

// What a handler answers. The server adds the safe headers (WebResponse.h) to every
// answer unless the answer names the same header itself.
struct TWebAnswer {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;

    static TWebAnswer Text(int status, std::string text);
};

// Header names in any case, as HTTP compares them.
std::string LowerAscii(std::string_view text);
bool SameHeaderName(std::string_view a, std::string_view b);
