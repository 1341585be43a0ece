/*
 * Tests TWebLogin: SetCredentials sets the one user and password, Login checks them and fills a
 * session with an Id for the cookie and a separate Token, and MayWrite, Active and Logout then
 * look the session up again through the cookie header. Every call takes its moment as a
 * time_point, so idle limits, failure windows and the session cap are tried without waiting on a
 * real clock. Failed logins are counted per address, and a new SetCredentials ends all sessions.
 */
#include "TWebLogin.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace std::chrono_literals;
// A value-initialised time_point, the clock's epoch; every moment in these tests is an offset from
// it.
const TWebLogin::TClock::time_point Start{};

// Puts another cookie in front of the session's, so the session must be found among several
// name=value pairs, not taken as the whole header.
QByteArray Cookie(const TWebLogin::TSession& session)
{
    return QByteArray("theme=dark; ") + TWebLogin::CookieName + "=" + session.Id;
}
}

TEST(WebLogin, OnlyTheRightLoginOpensASession)
{
    struct {
        const char* Name;
        std::string SetUser, SetPassword, User, Password;
        TWebLogin::TLoginResult Result;
    } const cases[] = {
        {"right", "admin", "geheim", "admin", "geheim", TWebLogin::TLoginResult::Opened},
        {"wrong password", "admin", "geheim", "admin", "geheim!", TWebLogin::TLoginResult::Refused},
        {"a prefix of the password", "admin", "geheim", "admin", "geh", TWebLogin::TLoginResult::Refused},
        {"wrong user", "admin", "geheim", "Admin", "geheim", TWebLogin::TLoginResult::Refused},
        {"nothing set, nothing given", "", "", "", "", TWebLogin::TLoginResult::Refused},
        {"a user without a password", "admin", "", "admin", "", TWebLogin::TLoginResult::Refused},
    };
    // A fresh TWebLogin for each case, so that the refusals of earlier cases from the same address
    // do not add up towards the failure limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TWebLogin login;
        login.SetCredentials(c.SetUser, c.SetPassword);
        TWebLogin::TSession session;
        EXPECT_EQ(login.Login(c.User, c.Password, "192.168.1.5", session, Start), c.Result);
        // A refused login leaves the session's Id empty; only an opened one fills it.
        EXPECT_EQ(session.Id.isEmpty(), c.Result != TWebLogin::TLoginResult::Opened);
    }
}

// A write needs the session's cookie, its token in the header, and no foreign Origin:
// a page of another site can make the browser send the cookie, but not the token.
TEST(WebLogin, AWriteNeedsTheSessionItsTokenAndThisOrigin)
{
    TWebLogin login;
    login.SetCredentials("admin", "geheim");
    TWebLogin::TSession session;
    ASSERT_EQ(login.Login("admin", "geheim", "192.168.1.5", session, Start), TWebLogin::TLoginResult::Opened);
    TWebLogin::TSession other;
    // A second session from another address, so that its token can be tried against the first
    // session's cookie.
    ASSERT_EQ(login.Login("admin", "geheim", "192.168.1.6", other, Start), TWebLogin::TLoginResult::Opened);
    EXPECT_NE(session.Id, other.Id);
    // Id and Token differ, which is what makes the case that sends the session id as the token
    // mean something.
    EXPECT_NE(session.Id, session.Token);

    // Compared with the Origin's host and port: the case with the same host on port 8080 is
    // refused.
    const QByteArray host = "nas.local:9156";
    struct {
        const char* Name;
        QByteArray Cookie, Token, Origin;
        TWebLogin::TClock::time_point When;
        bool Allowed;
    } const cases[] = {
        {"session, token, same origin", Cookie(session), session.Token, "http://nas.local:9156", Start + 1min, true},
        {"no Origin sent (a script, curl)", Cookie(session), session.Token, "", Start + 1min, true},
        {"no cookie", "", session.Token, "", Start, false},
        {"no token (a form of another site)", Cookie(session), "", "", Start, false},
        {"the other session's token", Cookie(session), other.Token, "", Start, false},
        {"the session id as token", Cookie(session), session.Id, "", Start, false},
        {"foreign origin", Cookie(session), session.Token, "http://evil.example", Start, false},
        {"same host, other port", Cookie(session), session.Token, "http://nas.local:8080", Start, false},
        {"an unknown session", "vexal_session=00ff", session.Token, "", Start, false},
        {"idle too long", Cookie(session), session.Token, "", Start + 1min + TWebLogin::IdleLimit, false},
    };
    // All cases run on one login. Whether or not a granted write renews the session, Start + 1min
    // + IdleLimit is at least IdleLimit after its last use, so the idle case is refused in either
    // order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(login.MayWrite(c.Cookie, c.Token, c.Origin, host, c.When), c.Allowed);
    }
    // A new login (the settings changed) ends every session.
    login.SetCredentials("admin", "neu");
    // The session of the other address is refused too, so SetCredentials ends the sessions of
    // every address.
    EXPECT_FALSE(login.MayWrite(Cookie(other), other.Token, "", host, Start + 1min));
}

TEST(WebLogin, GuessingIsSlowedPerAddressAndLogoutEnds)
{
    TWebLogin login;
    login.SetCredentials("admin", "geheim");
    TWebLogin::TSession session;
    // MaxFailures wrong passwords from one address, each a different one, all at Start.
    for (int i = 0; i < TWebLogin::MaxFailures; ++i)
        EXPECT_EQ(login.Login("admin", "rate" + std::to_string(i), "10.0.0.9", session, Start),
                  TWebLogin::TLoginResult::Refused);
    EXPECT_EQ(login.Login("admin", "geheim", "10.0.0.9", session, Start + 10s),
              TWebLogin::TLoginResult::TooManyAttempts)
        << "even the right password waits out the window";
    EXPECT_EQ(login.Login("admin", "geheim", "10.0.0.10", session, Start + 10s), TWebLogin::TLoginResult::Opened)
        << "another address is not held up";
    // At exactly Start + FailureWindow the same address is let in again with the right password.
    EXPECT_EQ(login.Login("admin", "geheim", "10.0.0.9", session, Start + TWebLogin::FailureWindow),
              TWebLogin::TLoginResult::Opened);
    // Without an Origin the host is not compared, so any host string works here.
    EXPECT_TRUE(login.MayWrite(Cookie(session), session.Token, "", "x", Start + TWebLogin::FailureWindow));
    // Logout needs only the cookie; the token is not asked for.
    login.Logout(Cookie(session));
    EXPECT_FALSE(login.MayWrite(Cookie(session), session.Token, "", "x", Start + TWebLogin::FailureWindow));

    // A flood of logins keeps at most MaxSessions; the newest stay.
    std::vector<TWebLogin::TSession> sessions(TWebLogin::MaxSessions + 1);
    // MaxSessions + 1 logins one second apart from one address; successful logins do not count as
    // failures.
    for (std::size_t i = 0; i < sessions.size(); ++i)
        ASSERT_EQ(login.Login("admin", "geheim", "10.0.1.1", sessions[i], Start + 2min + std::chrono::seconds(i)),
                  TWebLogin::TLoginResult::Opened);
    // The newest session, opened at 2min + MaxSessions seconds, must still be live at 10min, so
    // the oldest one is refused because it was pushed out, not because it sat idle.
    const auto later = Start + 10min;
    EXPECT_FALSE(login.MayWrite(Cookie(sessions.front()), sessions.front().Token, "", "x", later));
    EXPECT_TRUE(login.MayWrite(Cookie(sessions.back()), sessions.back().Token, "", "x", later));
}

// What the page asks before it offers changes: whether a login is possible at all, and
// whether its cookie names a live session; asking keeps no session alive.
TEST(WebLogin, TheSessionStateSaysWhetherALoginIsPossibleAndLive)
{
    TWebLogin login;
    // LoginPossible needs both a user and a password; a user alone is not enough.
    EXPECT_FALSE(login.LoginPossible()) << "no user and no password";
    login.SetCredentials("admin", "");
    EXPECT_FALSE(login.LoginPossible()) << "no password";
    login.SetCredentials("admin", "geheim");
    EXPECT_TRUE(login.LoginPossible());
    TWebLogin::TSession session;
    ASSERT_EQ(login.Login("admin", "geheim", "192.168.1.5", session, Start), TWebLogin::TLoginResult::Opened);
    struct {
        const char* What;
        QByteArray Cookie;
        TWebLogin::TClock::duration After;
        bool Active;
    } const cases[] = {
        {"its cookie", Cookie(session), 1h, true},
        {"no cookie", QByteArray(), 1h, false},
        {"another id", QByteArray(TWebLogin::CookieName) + "=erfunden", 1h, false},
        {"asked often, still ends when idle", Cookie(session), TWebLogin::IdleLimit, false},
    };
    // The first case shows the session live at Start + 1h, so IdleLimit is longer than an hour.
    // Had that query renewed the session, Start + IdleLimit would be less than IdleLimit after it
    // and still live; the last case being false shows that Active does not renew it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(login.Active(c.Cookie, Start + c.After), c.Active);
    }
}
