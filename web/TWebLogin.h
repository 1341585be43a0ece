#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

// Who may change something through the web page. Reading needs no login; setting or
// removing a limit does. A login with WebUser/WebPassword opens a session: its id goes
// back as a cookie (HttpOnly, SameSite=Strict) and a second secret, the write token, in
// the answer's body, which the page sends in a header with every write. A page of
// another site can make the browser send the cookie but cannot read the token, so a
// cross-site request changes nothing; a request whose Origin is not this server's is
// refused as well. Without a user and a password set nobody can log in.
class TWebLogin {
public:
    using TClock = std::chrono::steady_clock;

    static constexpr const char* CookieName = "vexal_session";
    static constexpr const char* TokenHeader = "X-Vexal-Token";
    // Sessions end after this long without a request, and at most this many are kept
    // (the oldest gives way): a flood of logins cannot grow the table.
    static constexpr std::chrono::hours IdleLimit{12};
    static constexpr std::size_t MaxSessions = 64;
    // Failed logins from one address: after this many within the window, that address
    // is refused until the window has passed, so passwords cannot be tried at speed.
    static constexpr int MaxFailures = 5;
    static constexpr std::chrono::minutes FailureWindow{1};
    // Addresses whose failures are remembered at once, at most.
    static constexpr std::size_t MaxTrackedPeers = 4096;

    struct TSession {
        QByteArray Id;
        QByteArray Token;
    };
    enum class TLoginResult { Opened, Refused, TooManyAttempts };

    void SetCredentials(std::string user, std::string password);

    // A login from `peer`; `session` gets the new session when it opens.
    TLoginResult Login(const std::string& user, const std::string& password, const std::string& peer,
                       TSession& session, TClock::time_point now = TClock::now());
    // Whether a write may go ahead: a live session named by the Cookie header, its
    // token in the token header, and an Origin (when the browser sends one) naming the
    // Host the request went to.
    bool MayWrite(const QByteArray& cookieHeader, const QByteArray& token, const QByteArray& origin,
                  const QByteArray& host, TClock::time_point now = TClock::now());
    void Logout(const QByteArray& cookieHeader);
    // Whether anyone can log in at all: a user and a password are set.
    bool LoginPossible() const { return !User.empty() && !Password.empty(); }
    // Whether the Cookie header names a live session. Asking does not count as a use:
    // a page that only looks keeps no session alive.
    bool Active(const QByteArray& cookieHeader, TClock::time_point now = TClock::now());

    // The session id a Cookie header names, if any.
    static QByteArray SessionOf(const QByteArray& cookieHeader);

private:
    struct TOpen {
        QByteArray Token;
        TClock::time_point LastUse;
    };
    struct TFailures {
        int Count = 0;
        TClock::time_point Since;
    };
    void Forget(TClock::time_point now);

    std::string User;
    std::string Password;
    std::map<QByteArray, TOpen> Sessions;
    std::map<std::string, TFailures> Failures;
};
