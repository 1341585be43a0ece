/*
 * Folds ASCII letters to lower case for header names, and looks names up in a request's query and
 * headers, giving an empty string for a missing one.
 */
#include "TWebRequest.h"

#include <algorithm>

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

bool SameHeaderName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

std::string TWebRequest::Header(std::string_view name) const
{
    const auto found = Headers.find(LowerAscii(name));
    return found == Headers.end() ? std::string() : found->second;
}

std::string TWebRequest::Parameter(const std::string& name) const
{
    const auto found = Query.find(name);
    return found == Query.end() ? std::string() : found->second;
}

TWebAnswer TWebAnswer::Text(int status, std::string text)
{
    TWebAnswer answer;
    answer.Status = status;
    answer.Body = std::move(text);
    return answer;
}
