#include "TWebServer.h"

#include "TConnectionAdmission.h"
#include "TConnectionDeadlines.h"
#include "TSlowWorker.h"
#include "WebExchange.h"
#include "WebListener.h"

#include <microhttpd.h>

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {
using TClock = TConnectionAdmission::TClock;

// A request taken in the library's connection while its body arrives, and the answer a
// slow handler made for it.
struct TPending {
    TWebRequest Request;
    bool Answered = false;
    TWebAnswer Answer;
};

// A request in progress for longer than this may give its place up to a newcomer when
// every place is taken: an honest request is answered in milliseconds.
constexpr std::chrono::seconds BusyGrace{2};
// Places the library keeps beyond ours for connections that gave theirs up and are not
// closed yet: it closes them in its next round, and takes at most 11 newcomers a round.
constexpr unsigned ClosingPlaces = 64;

MHD_Result Result(bool done)
{
    return done ? MHD_YES : MHD_NO;
}

void Cut(int socket)
{
    // The library sees the end of the stream and closes the connection itself.
    ::shutdown(socket, SHUT_RDWR);
}
}

struct TWebServer::TState {
    TState(const TWebServer& server)
        : Router(server.Router), HandlerFailed(server.Options.HandlerFailed),
          Deadlines(std::chrono::seconds(std::max(1u, server.Options.TimeoutSeconds))),
          Admission(MaxConnections, MaxConnectionsPerAddress, BusyGrace), Slow(SlowThreads, MaxSlowWaiting)
    {
    }

    MHD_Result Answer(MHD_Connection* connection, TPending& pending);

    static MHD_Result OnAccept(void* cls, const sockaddr* peer, socklen_t length);
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* data, std::size_t* size, void** context);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);

    const TWebRouter Router;
    const std::function<void(const std::string&)> HandlerFailed;
    TConnectionDeadlines Deadlines;
    TConnectionAdmission Admission;  // the server's thread only
    TSlowWorker Slow;
    MHD_Daemon* Daemon = nullptr;
};

MHD_Result TWebServer::TState::Answer(MHD_Connection* connection, TPending& pending)
{
    if (pending.Answered)
        return Result(QueueWebAnswer(connection, std::move(pending.Answer), HandlerFailed));
    TWebRouter::TChoice choice = Router.Choose(pending.Request);
    if (!choice.Route)
        return Result(QueueWebAnswer(connection, std::move(choice.Refusal), HandlerFailed));
    if (choice.Route->Pace == TPace::Quick) {
        TWebAnswer answer = TWebRouter::Run(*choice.Route, pending.Request, HandlerFailed);
        return Result(QueueWebAnswer(connection, std::move(answer), HandlerFailed));
    }
    // The connection rests until the worker has the answer; the library calls again on
    // resuming. Suspended first: a job done at once must find it suspended. The worker
    // writes the answer before it resumes the connection, and the library's lock around
    // resuming hands it over to this thread.
    MHD_suspend_connection(connection);
    Admission.Suspended(connection);
    const TWebRouter::TRoute* route = choice.Route;
    TPending* waiting = &pending;
    const bool taken = Slow.Submit([this, connection, route, waiting](bool run) {
        waiting->Answer = run ? TWebRouter::Run(*route, waiting->Request, HandlerFailed)
                              : TWebAnswer::Text(503, "Der Webserver wird beendet\n");
        waiting->Answered = true;
        MHD_resume_connection(connection);
    });
    if (!taken) {
        pending.Answer = TWebAnswer::Text(503, "Zu viele Anfragen in Arbeit, bitte gleich noch einmal versuchen\n");
        pending.Answer.Headers.emplace_back("Retry-After", "5");
        pending.Answered = true;
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

MHD_Result TWebServer::TState::OnAccept(void* cls, const sockaddr* peer, socklen_t)
{
    return Result(static_cast<TState*>(cls)->Admission.Admits(peer));
}

MHD_Result TWebServer::TState::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                         const char*, const char* data, std::size_t* size, void** context)
{
    auto& state = *static_cast<TState*>(cls);
    try {
        auto* pending = static_cast<TPending*>(*context);
        if (!pending) {
            // The head is complete: the request is taken down before its body arrives.
            state.Admission.RequestBegun(connection, TClock::now());
            *context = pending = new TPending{TakeWebRequest(connection, url, method), false, {}};
            // A body that says it is too large is refused before it is read.
            const std::string length = pending->Request.Header("content-length");
            std::size_t octets = 0;
            const auto [end, fault] = std::from_chars(length.data(), length.data() + length.size(), octets);
            if (!length.empty()
                && (fault != std::errc() || end != length.data() + length.size() || octets > MaxBodyBytes))
                return Result(
                    QueueWebAnswer(connection, TWebAnswer::Text(413, "Anfrage zu groß\n"), state.HandlerFailed));
            return MHD_YES;
        }
        if (*size > 0) {
            // A body without a length that grows past the bound: the connection ends.
            if (pending->Request.Body.size() + *size > MaxBodyBytes)
                return MHD_NO;
            pending->Request.Body.append(data, *size);
            *size = 0;
            return MHD_YES;
        }
        return state.Answer(connection, *pending);
    } catch (...) {
        // Out of memory while taking the request down: this connection ends, the server runs on.
        return MHD_NO;
    }
}

void TWebServer::TState::OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
{
    delete static_cast<TPending*>(*context);
    *context = nullptr;
    auto& state = *static_cast<TState*>(cls);
    state.Deadlines.Finished(connection);
    state.Admission.RequestEnded(connection, TClock::now());
}

void TWebServer::TState::OnConnection(void* cls, MHD_Connection* connection, void**,
                                      MHD_ConnectionNotificationCode code)
{
    auto& state = *static_cast<TState*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (!socket)
            return;
        state.Deadlines.Started(connection, socket->connect_fd);
        const int leaving =
            state.Admission.Started(connection, socket->connect_fd, peer ? peer->client_addr : nullptr, TClock::now());
        if (leaving >= 0)
            Cut(leaving);
    } else {
        state.Deadlines.Closed(connection);
        state.Admission.Closed(connection);
    }
}

TWebServer::TWebServer(TOptions options) : Options(std::move(options)) {}

TWebServer::~TWebServer()
{
    Stop();
}

void TWebServer::Handle(std::string method, std::string path, THandler handler, TMatch match, TPace pace)
{
    // The server's threads read the routes without a lock.
    if (State)
        throw std::logic_error("TWebServer: routes are registered before Start");
    Router.Add({std::move(method), std::move(path), match, std::move(handler), pace});
}

void TWebServer::Get(std::string path, THandler handler, TMatch match)
{
    Handle("GET", std::move(path), std::move(handler), match);
}

void TWebServer::Post(std::string path, THandler handler, TMatch match)
{
    Handle("POST", std::move(path), std::move(handler), match);
}

void TWebServer::GetSlow(std::string path, THandler handler, TMatch match)
{
    Handle("GET", std::move(path), std::move(handler), match, TPace::Slow);
}

bool TWebServer::Start(std::string& error)
{
    if (State)
        return true;
    const int listener = OpenWebListener(Options.Address, Options.Port, error);
    if (listener < 0)
        return false;
    auto state = std::make_unique<TState>(*this);
    // The library owns the listening socket from here on and closes it, also when it fails.
    // The share of one client is counted by the admission (per IPv6 /64, not per address as
    // the library would), its refusal in the accept policy, before the library takes the
    // connection. The library answers requests it cannot parse itself (400, 413, 431): those
    // answers carry none of the safe headers, as it has no way to add to them, but they are
    // its own fixed texts, nothing of the request in them, and no browser keeps them.
    state->Daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, &TState::OnAccept, state.get(),
        &TState::OnRequest, state.get(),
        MHD_OPTION_LISTEN_SOCKET, listener,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections + ClosingPlaces,
        MHD_OPTION_CONNECTION_TIMEOUT, std::max(1u, Options.TimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemoryBytes,
        MHD_OPTION_NOTIFY_COMPLETED, &TState::OnCompleted, state.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &TState::OnConnection, state.get(),
        // Requests that break the protocol's rules are refused, not guessed at.
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_END);
    if (!state->Daemon) {
        error = "Der Webserver ließ sich nicht starten";
        return false;
    }
    State = std::move(state);
    return true;
}

void TWebServer::Stop()
{
    if (!State)
        return;
    // The slow worker first: the library must not stop with a connection at rest, and from
    // here on every slow request is resumed at once with a 503. Then the server's thread
    // ends and closes every connection and the port; the deadlines' thread ends after it,
    // when nothing can tell it of a connection any more.
    State->Slow.Stop();
    MHD_stop_daemon(State->Daemon);
    State.reset();
}

bool TWebServer::Running() const
{
    return State != nullptr;
}

int TWebServer::Port() const
{
    if (!State)
        return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(State->Daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

unsigned TWebServer::Connections() const
{
    if (!State)
        return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(State->Daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info ? info->num_connections : 0;
}

unsigned TWebServer::SlowRequests() const
{
    return State ? State->Slow.Taken() : 0;
}
