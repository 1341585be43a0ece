#include "WebExchange.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {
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
    const auto [at, added] = headers.emplace(LowerAscii(std::string_view(key, keySize)), text);
    if (!added)
        at->second += ", " + text;
    return MHD_YES;
}
}

TWebRequest TakeWebRequest(MHD_Connection* connection, const char* url, const char* method)
{
    TWebRequest request;
    request.Method = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0 ? std::string("GET") : std::string(method);
    request.Path = url;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &CollectQuery, &request.Query);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader, &request.Headers);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.Peer = PeerText(peer ? peer->client_addr : nullptr);
    return request;
}

bool QueueWebAnswer(MHD_Connection* connection, TWebAnswer answer,
                    const std::function<void(const std::string&)>& failed)
{
    bool plain = answer.Status >= 100 && answer.Status <= 599 && Plain(answer.ContentType);
    for (const auto& [name, value] : answer.Headers)
        plain = plain && !name.empty() && Plain(name) && Plain(value);
    if (!plain) {
        if (failed)
            failed("Antwort mit ungültigem Status oder Kopfzeilen verworfen");
        answer = TWebAnswer::Text(500, "Interner Fehler\n");
    }
    // The body is handed over, not copied: the library frees it when the answer is sent.
    auto* body = new std::string(std::move(answer.Body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* text) { delete static_cast<std::string*>(text); }, body);
    if (!response) {
        delete body;
        return false;
    }
    bool added = MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str()) == MHD_YES;
    for (const auto& [name, value] : answer.Headers)
        added = added && MHD_add_response_header(response, name.c_str(), value.c_str()) == MHD_YES;
    for (const auto& [name, value] : SafeHeaders) {
        const bool own = std::any_of(answer.Headers.begin(), answer.Headers.end(),
                                     [name = name](const auto& header) { return SameHeaderName(header.first, name); });
        if (!own)
            added = added && MHD_add_response_header(response, name, value) == MHD_YES;
    }
    if (!added) {
        MHD_destroy_response(response);
        if (answer.Status == 500)
            return false;
        return QueueWebAnswer(connection, TWebAnswer::Text(500, "Interner Fehler\n"), failed);
    }
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}
