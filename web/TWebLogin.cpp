/*
 * Checks logins against one user and password and keeps two tables, both trimmed by Forget at the
 * start of Login, MayWrite and Active: open sessions by id, each with its write token and last
 * use, and recent failures by peer. Login refuses a peer locked out by failures, counts each wrong
 * attempt, and on success opens a session with two fresh random secrets.
 */
#include "TWebLogin.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {
// 32 bytes from the system's random source, as hex.
QByteArray Secret()
{
    std::array<std::uint32_t, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Eight 32-bit words are the 32 bytes; as hex they become 64 characters, usable as cookie
    // value and map key.
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex();
}

// Compares without stopping at the first difference, so the time an answer takes
// tells nothing of how much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b)
{
    // A length mismatch alone makes the result false, and the shorter string is padded with zero
    // bytes so the loop always covers the longer one. E.g. "ab" against "abc": difference starts
    // at 1, and the third step XORs 0 with 'c'.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}
}

void TWebLogin::SetCredentials(std::string user, std::string password)
{
    if (user == User && password == Password)
        return;
    User = std::move(user);
    Password = std::move(password);
    // Another login: whoever was logged in with the old one is not any more.
    Sessions.clear();
}

TWebLogin::TLoginResult TWebLogin::Login(const std::string& user, const std::string& password,
                                         const std::string& peer, TSession& session, TClock::time_point now)
{
    Forget(now);
    // With MaxTrackedPeers peers tracked, a new peer evicts the one whose window began earliest,
    // so the table never grows past the bound; a peer already tracked evicts nothing.
    if (Failures.size() >= MaxTrackedPeers && !Failures.contains(peer)) {
        const auto oldest = std::min_element(Failures.begin(), Failures.end(), [](const auto& a, const auto& b) {
            return a.second.Since < b.second.Since;
        });
        Failures.erase(oldest);
    }
    TFailures& failures = Failures[peer];
    // Returned before any comparison, so attempts during the lockout are not counted.
    if (failures.Count >= MaxFailures && now - failures.Since < FailureWindow)
        return TLoginResult::TooManyAttempts;
    const bool known = !User.empty() && !Password.empty();
    // Both compared in full, whatever the first gave.
    const bool userRight = SameSecret(user, User);
    const bool passwordRight = SameSecret(password, Password);
    if (!known || !userRight || !passwordRight) {
        // A first failure, or one after the window ran out, starts a new window at now. E.g. five
        // failures within a minute bring Count to MaxFailures, and any further attempt in that
        // minute gets TooManyAttempts.
        if (failures.Count == 0 || now - failures.Since >= FailureWindow)
            failures = {0, now};
        ++failures.Count;
        return TLoginResult::Refused;
    }
    Failures.erase(peer);
    if (Sessions.size() >= MaxSessions) {
        const auto oldest = std::min_element(Sessions.begin(), Sessions.end(), [](const auto& a, const auto& b) {
            return a.second.LastUse < b.second.LastUse;
        });
        Sessions.erase(oldest);
    }
    session = {Secret(), Secret()};
    Sessions[session.Id] = {session.Token, now};
    return TLoginResult::Opened;
}

bool TWebLogin::MayWrite(const QByteArray& cookieHeader, const QByteArray& token, const QByteArray& origin,
                         const QByteArray& host, TClock::time_point now)
{
    Forget(now);
    if (!origin.isEmpty()) {
        const QUrl from(QString::fromLatin1(origin));
        // Host carries only a host and an optional port, so only those are taken from Origin; an
        // Origin without a port must match a Host without one.
        const QString authority = from.host() + (from.port() >= 0 ? QStringLiteral(":%1").arg(from.port()) : QString());
        if (!from.isValid() || authority.compare(QString::fromLatin1(host), Qt::CaseInsensitive) != 0)
            return false;
    }
    const auto open = Sessions.find(SessionOf(cookieHeader));
    if (open == Sessions.end() || token.isEmpty()
        || !SameSecret(token.toStdString(), open->second.Token.toStdString()))
        return false;
    open->second.LastUse = now;
    return true;
}

bool TWebLogin::Active(const QByteArray& cookieHeader, TClock::time_point now)
{
    Forget(now);
    return Sessions.count(SessionOf(cookieHeader)) > 0;
}

void TWebLogin::Logout(const QByteArray& cookieHeader)
{
    Sessions.erase(SessionOf(cookieHeader));
}

QByteArray TWebLogin::SessionOf(const QByteArray& cookieHeader)
{
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype equals = pair.indexOf('=');
        // equals > 0 skips a part with an empty name; the first part named CookieName wins.
        if (equals > 0 && pair.left(equals) == CookieName)
            return pair.mid(equals + 1);
    }
    return {};
}

void TWebLogin::Forget(TClock::time_point now)
{
    std::erase_if(Sessions, [&](const auto& entry) { return now - entry.second.LastUse >= IdleLimit; });
    std::erase_if(Failures, [&](const auto& entry) { return now - entry.second.Since >= FailureWindow; });
}
