#include "TWebServer.h"

#include "TConnectionDeadlines.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Header names and values go out as they are: a line break or a NUL in one would make
// a header of its own out of text a handler may have taken from a request.
bool Plain(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Every answer carries these unless it names the header itself: no script or frame from
// elsewhere, no guessing of content types, no address of ours in other sites' logs, and
// nothing kept in a cache that a later visitor of the same browser could read.
const std::pair<const char*, const char*> SafeHeaders[] = {
    {"Content-Security-Policy", "default-src 'self'; script-src 'self'; object-src 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// The address and port to listen on, as the metrics settings write them.
bool ListenAddress(const std::string& text, int port, sockaddr_storage& address, socklen_t& length,
                   std::string& error)
{
    if (port < 0 || port > 65535) {
        error = "Port " + std::to_string(port) + " gibt es nicht";
        return false;
    }
    address = {};
    const std::string plain = text.empty() ? std::string("0.0.0.0") : text;
    if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, plain.substr(1, plain.size() - 2).c_str(), &v6.sin6_addr) != 1) {
            error = "Adresse " + plain + " ist keine IPv6-Adresse";
            return false;
        }
        length = sizeof(sockaddr_in6);
        return true;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, plain.c_str(), &v4.sin_addr) != 1) {
        error = "Adresse " + plain + " ist keine IPv4-Adresse (IPv6 in eckigen Klammern)";
        return false;
    }
    length = sizeof(sockaddr_in);
    return true;
}

// The listening socket is opened here rather than by the library, which only says that
// it failed: the caller learns why, in words a user can act on.
int OpenListener(const std::string& text, int port, std::string& error)
{
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ListenAddress(text, port, address, length, error))
        return -1;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("Kein Socket für den Webserver: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int cause = errno;
        ::close(fd);
        const std::string where = (text.empty() ? std::string("0.0.0.0") : text) + ":" + std::to_string(port);
        if (cause == EADDRINUSE)
            error = "Port " + std::to_string(port) + " ist belegt";
        else if (cause == EADDRNOTAVAIL)
            error = "Adresse " + where + " gehört nicht zu diesem Rechner";
        else if (cause == EACCES)
            error = "Port " + std::to_string(port) + " darf nur root öffnen";
        else
            error = "Adresse " + where + " lässt sich nicht öffnen: " + std::strerror(cause);
        return -1;
    }
    return fd;
}

std::string PeerText(const sockaddr* peer)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer && peer->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof text);
    else if (peer && peer->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text, sizeof text);
    return text;
}

MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
                        std::size_t valueSize)
{
    auto& query = *static_cast<std::map<std::string, std::string>*>(cls);
    query.emplace(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
                         std::size_t valueSize)
{
    auto& headers = *static_cast<std::map<std::string, std::string>*>(cls);
    const std::string text = value ? std::string(value, valueSize) : std::string();
    const auto [at, added] = headers.emplace(Lower(std::string_view(key, keySize)), text);
    if (!added)
        at->second += ", " + text;
    return MHD_YES;
}

// A request while its body arrives.
struct TPending {
    TWebRequest Request;
};
}

std::string TWebRequest::Header(std::string_view name) const
{
    const auto found = Headers.find(Lower(name));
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

struct TWebServer::TState {
    TState(const TWebServer& server)
        : Routes(server.Routes), HandlerFailed(server.Options.HandlerFailed),
          Deadlines(std::chrono::seconds(std::max(1u, server.Options.TimeoutSeconds)))
    {
    }

    TWebAnswer Answer(const TWebRequest& request) const;
    MHD_Result Queue(MHD_Connection* connection, TWebAnswer answer) const;

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* data, std::size_t* size, void** context);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);

    const std::vector<TRoute> Routes;
    const std::function<void(const std::string&)> HandlerFailed;
    TConnectionDeadlines Deadlines;
    MHD_Daemon* Daemon = nullptr;
};

TWebAnswer TWebServer::TState::Answer(const TWebRequest& request) const
{
    // The routes that take the path, most specific first: an exact one, else those of
    // the longest prefix.
    std::vector<const TRoute*> routes;
    std::size_t best = 0;
    for (const TRoute& route : Routes) {
        const bool exact = route.Match == TMatch::Exact;
        if (exact ? request.Path != route.Path : !request.Path.starts_with(route.Path))
            continue;
        const std::size_t rank = exact ? std::numeric_limits<std::size_t>::max() : route.Path.size() + 1;
        if (rank < best)
            continue;
        if (rank > best)
            routes.clear();
        best = rank;
        routes.push_back(&route);
    }
    if (routes.empty())
        return TWebAnswer::Text(404, "Nicht gefunden\n");
    for (const TRoute* route : routes) {
        if (route->Method != request.Method)
            continue;
        try {
            return route->Handler(request);
        } catch (const std::exception& e) {
            if (HandlerFailed)
                HandlerFailed(request.Method + " " + request.Path + ": " + e.what());
        } catch (...) {
            if (HandlerFailed)
                HandlerFailed(request.Method + " " + request.Path + ": unbekannter Fehler");
        }
        return TWebAnswer::Text(500, "Interner Fehler\n");
    }
    TWebAnswer refused = TWebAnswer::Text(405, "Methode nicht erlaubt\n");
    std::string allowed;
    for (const TRoute* route : routes)
        allowed += (allowed.empty() ? "" : ", ") + route->Method + (route->Method == "GET" ? ", HEAD" : "");
    refused.Headers.emplace_back("Allow", allowed);
    return refused;
}

MHD_Result TWebServer::TState::Queue(MHD_Connection* connection, TWebAnswer answer) const
{
    bool plain = answer.Status >= 100 && answer.Status <= 599 && Plain(answer.ContentType);
    for (const auto& [name, value] : answer.Headers)
        plain = plain && !name.empty() && Plain(name) && Plain(value);
    if (!plain) {
        if (HandlerFailed)
            HandlerFailed("Antwort mit ungültigem Status oder Kopfzeilen verworfen");
        answer = TWebAnswer::Text(500, "Interner Fehler\n");
    }
    // The body is handed over, not copied: the library frees it when the answer is sent.
    auto* body = new std::string(std::move(answer.Body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* text) { delete static_cast<std::string*>(text); }, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    bool added = MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str()) == MHD_YES;
    for (const auto& [name, value] : answer.Headers)
        added = added && MHD_add_response_header(response, name.c_str(), value.c_str()) == MHD_YES;
    for (const auto& [name, value] : SafeHeaders) {
        const bool own = std::any_of(answer.Headers.begin(), answer.Headers.end(),
                                     [name = name](const auto& header) { return SameName(header.first, name); });
        if (!own)
            added = added && MHD_add_response_header(response, name, value) == MHD_YES;
    }
    if (!added) {
        MHD_destroy_response(response);
        if (answer.Status == 500)
            return MHD_NO;
        return Queue(connection, TWebAnswer::Text(500, "Interner Fehler\n"));
    }
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result TWebServer::TState::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                         const char*, const char* data, std::size_t* size, void** context)
{
    const auto& state = *static_cast<const TState*>(cls);
    try {
        auto* pending = static_cast<TPending*>(*context);
        if (!pending) {
            // The head is complete: the request is taken down before its body arrives.
            auto fresh = std::make_unique<TPending>();
            TWebRequest& request = fresh->Request;
            request.Method = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0 ? std::string("GET") : std::string(method);
            request.Path = url;
            MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &CollectQuery, &request.Query);
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader, &request.Headers);
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            request.Peer = PeerText(peer ? peer->client_addr : nullptr);
            *context = fresh.release();
            // A body that says it is too large is refused before it is read.
            const std::string length = static_cast<TPending*>(*context)->Request.Header("content-length");
            std::size_t octets = 0;
            const auto [end, fault] = std::from_chars(length.data(), length.data() + length.size(), octets);
            if (!length.empty() && (fault != std::errc() || end != length.data() + length.size() || octets > MaxBodyBytes))
                return state.Queue(connection, TWebAnswer::Text(413, "Anfrage zu groß\n"));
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
        return state.Queue(connection, state.Answer(pending->Request));
    } catch (...) {
        // Out of memory while taking the request down: this connection ends, the server runs on.
        return MHD_NO;
    }
}

void TWebServer::TState::OnCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
{
    delete static_cast<TPending*>(*context);
    *context = nullptr;
    static_cast<TState*>(cls)->Deadlines.Finished(connection);
}

void TWebServer::TState::OnConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto& state = *static_cast<TState*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info)
            state.Deadlines.Started(connection, info->connect_fd);
    } else {
        state.Deadlines.Closed(connection);
    }
}

TWebServer::TWebServer(TOptions options) : Options(std::move(options)) {}

TWebServer::~TWebServer()
{
    Stop();
}

void TWebServer::Handle(std::string method, std::string path, THandler handler, TMatch match)
{
    // The server's thread reads the routes without a lock.
    if (State)
        throw std::logic_error("TWebServer: routes are registered before Start");
    Routes.push_back({std::move(method), std::move(path), match, std::move(handler)});
}

void TWebServer::Get(std::string path, THandler handler, TMatch match)
{
    Handle("GET", std::move(path), std::move(handler), match);
}

void TWebServer::Post(std::string path, THandler handler, TMatch match)
{
    Handle("POST", std::move(path), std::move(handler), match);
}

bool TWebServer::Start(std::string& error)
{
    if (State)
        return true;
    const int listener = OpenListener(Options.Address, Options.Port, error);
    if (listener < 0)
        return false;
    auto state = std::make_unique<TState>(*this);
    // The library owns the listening socket from here on and closes it, also when it fails.
    state->Daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &TState::OnRequest, state.get(),
        MHD_OPTION_LISTEN_SOCKET, listener,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress,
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
    // Joins the server's thread and closes every connection and the port; the deadlines'
    // thread ends after it, when nothing can tell it of a connection any more.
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
