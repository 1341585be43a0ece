/*
 * Checks an HTTP Basic Authorization value against one user and password: the scheme word is
 * matched ignoring ASCII case, the rest is base64-decoded, split at its first colon, and both
 * halves are compared in full. Any malformed step yields false rather than an error.
 */
#include "BasicLogin.h"

#include <optional>
#include <string_view>

namespace {
std::optional<std::string> FromBase64(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Only trailing padding is dropped; an '=' or space inside the text makes the decode fail.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0)
            return std::nullopt;
        // Six bits go in per character and a byte comes out once eight are pending. For example,
        // "TQ" gives 19 and 16, twelve bits, one byte 0x4D, and four bits left over are dropped.
        bits = (bits << 6 | static_cast<unsigned>(v)) & 0xffffff;
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xff);
        }
    }
    return bytes;
}

bool Same(std::string_view given, std::string_view wanted)
{
    // Every byte given is looked at, whether or not an earlier one differed.
    unsigned differ = given.size() != wanted.size() ? 1 : 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ (i < wanted.size() ? wanted[i] : 0));
    return differ == 0;
}
}

bool BasicLoginMatches(const std::string& authorization, const std::string& user, const std::string& password)
{
    std::string_view text(authorization);
    const std::string_view scheme = "Basic ";
    if (text.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if ((text[i] | 0x20) != (scheme[i] | 0x20))
            return false;
    text.remove_prefix(scheme.size());
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    const std::optional<std::string> login = FromBase64(text);
    if (!login)
        return false;
    // The first colon ends the user, so a password may hold colons.
    const std::size_t colon = login->find(':');
    if (colon == std::string::npos)
        return false;
    // Both compared always, so the time does not tell which of the two was wrong.
    const bool sameUser = Same(std::string_view(*login).substr(0, colon), user);
    const bool samePassword = Same(std::string_view(*login).substr(colon + 1), password);
    return sameUser && samePassword;
}
