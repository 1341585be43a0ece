/*
 * Tests TWebServer from outside, over loopback sockets and the HttpClient helpers. The fixture
 * builds one server with exact and prefix routes, a POST echo, a throwing handler, handlers that
 * set their own headers, and a folder served by ServeFolder next to a secret file and a symlink
 * that points out of the folder. Table-driven cases then check status, body and headers of each
 * answer, and the handler failures collected through HandlerFailed. Tests without the fixture
 * build their own servers to cover starting, stopping, reusing a port, parsing listen addresses
 * and IPv6. Routes are added before Start; adding one later throws.
 */
#include "THttpClient.h"
#include "TWebFolder.h"
#include "TWebServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
// The Content-Security-Policy that every answer must carry, errors and files included.
const std::string Policy = "default-src 'self'; script-src 'self'; object-src 'none'; frame-ancestors 'none'";

// A complete request head ending in the empty line; each extra header passed in must end with CRLF
// itself.
std::string Get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The Content-Length is taken from the body, so the server reads exactly this body and nothing
// else.
std::string Post(const std::string& target, const std::string& body, const std::string& headers = "")
{
    return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n" + headers + "\r\n" + body;
}

// A server with one route of every kind and a folder of files, with a file beside the
// folder that must never be served.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder that gets served sits inside the temporary directory; secret.txt sits beside
        // it, outside the folder.
        const std::filesystem::path files = Dir.Path / "files";
        std::filesystem::create_directories(files / "sub");
        // Each file contains "inhalt von " plus its own relative path, so a body shows which file
        // was served.
        for (const char* name : {"index.html", "app.js", "style.css", "logo.svg", "bild.png", "data.json", "other.bin",
                                 "sub/inner.html"})
            WriteWholeFile((files / name).string(), std::string("inhalt von ") + name);
        WriteWholeFile(Dir.File("secret.txt"), "geheim");
        // A link inside the served folder whose target lies outside it; a request for link.txt
        // must get 404.
        std::filesystem::create_symlink("../secret.txt", files / "link.txt");

        TWebServer::TOptions options;
        options.Address = "127.0.0.1";
        // Collects the texts that the server reports for failed handlers, under the mutex, so that
        // the test can read them after the requests.
        options.HandlerFailed = [this](const std::string& text) {
            std::lock_guard lock(Mutex);
            Failures.push_back(text);
        };
        Server = std::make_unique<TWebServer>(options);
        Server->Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, "hallo\n"); });
        // Writes every decoded query pair on its own line. For the repeated name the expected body
        // holds only the first value, and the names come out sorted.
        Server->Get("/query", [](const TWebRequest& request) {
            std::string text;
            for (const auto& [name, value] : request.Query)
                text += name + "=" + value + "\n";
            return TWebAnswer::Text(200, text);
        });
        // Asks for headers in other cases than the request sent them, and for one that is missing
        // and so comes back empty; Peer is the client's address.
        Server->Get("/headers", [](const TWebRequest& request) {
            return TWebAnswer::Text(200, request.Header("Cookie") + "|" + request.Header("origin") + "|"
                                             + request.Header("AUTHORIZATION") + "|" + request.Header("x-missing")
                                             + "|" + request.Peer);
        });
        // Answers with the request's body and its Content-Type, to check that a body exactly at
        // MaxBodyBytes arrives whole.
        Server->Post("/echo", [](const TWebRequest& request) {
            TWebAnswer answer = TWebAnswer::Text(200, request.Body);
            answer.ContentType = request.Header("Content-Type");
            return answer;
        });
        // The exception text goes only to HandlerFailed; the client gets the general 500 text, and
        // the check that no body contains "geheim" covers this too.
        Server->Get("/throws", [](const TWebRequest&) -> TWebAnswer { throw std::runtime_error("geheime Ursache"); });
        Server->Get("/own", [](const TWebRequest&) {
            TWebAnswer answer = TWebAnswer::Text(201, "eigen");
            answer.Headers = {{"Cache-Control", "max-age=60"}, {"X-Extra", "1"}};
            return answer;
        });
        // The header value comes from the query, so a decoded CR LF in it would start a new header
        // line; the table expects a 500 for it.
        Server->Get("/split", [](const TWebRequest& request) {
            TWebAnswer answer = TWebAnswer::Text(200, "nie");
            answer.Headers = {{"X-Name", request.Parameter("name")}};
            return answer;
        });
        // Prefix routes match any path under them; the cases show that the longest matching prefix
        // wins and that an exact route beats both.
        Server->Get("/api/", [](const TWebRequest& r) { return TWebAnswer::Text(200, "prefix " + r.Path); },
                    TWebServer::TMatch::Prefix);
        Server->Get("/api/devices/", [](const TWebRequest& r) { return TWebAnswer::Text(200, "longer " + r.Path); },
                    TWebServer::TMatch::Prefix);
        Server->Get("/api/exact", [](const TWebRequest&) { return TWebAnswer::Text(200, "exact"); });
        // Serves the files below the folder under /files/.
        ServeFolder(*Server, "/files/", files);
        std::string error;
        ASSERT_TRUE(Server->Start(error)) << error;
        // The options leave the port unset, and Port() reports the one actually bound, which every
        // request below uses.
        ASSERT_GT(Server->Port(), 0);
    }

    TTempDir Dir;
    // Created in SetUp after the files exist, so that each test starts with all routes in place.
    std::unique_ptr<TWebServer> Server;
    std::mutex Mutex;
    // Filled by HandlerFailed and guarded by Mutex.
    std::vector<std::string> Failures;
};

// One request with the answer expected for it.
struct TCase {
    const char* What;
    std::string Request;
    int Status;
    std::string Body;                           // "*": any
    std::map<std::string, std::string> Headers;  // must be there with this value
};

TEST_F(WebServerTest, RequestsGetTheirAnswers)
{
    // A client that says its body is too large is answered before it sends it.
    const std::string tooLarge = "POST /echo HTTP/1.0\r\nContent-Length: " + std::to_string(TWebServer::MaxBodyBytes + 1)
        + "\r\n\r\n";
    // Exactly MaxBodyBytes is still accepted; one byte more gets 413.
    const std::string fits(TWebServer::MaxBodyBytes, 'y');
    const std::string html = "text/html; charset=utf-8";
    // The order matters: the case after the throwing handler shows that the same server still
    // answers.
    const TCase cases[] = {
        {"a route", Get("/hallo"), 200, "hallo\n", {{"content-type", "text/plain; charset=utf-8"}}},
        {"HEAD as GET, without the body", "HEAD /hallo HTTP/1.0\r\n\r\n", 200, "", {}},
        {"no route", Get("/nirgends"), 404, "Nicht gefunden\n", {}},
        {"an exact route is no prefix", Get("/hallo/mehr"), 404, "*", {}},
        {"another method", Post("/hallo", ""), 405, "Methode nicht erlaubt\n", {{"allow", "GET, HEAD"}}},
        {"a throwing handler", Get("/throws"), 500, "Interner Fehler\n", {}},
        {"and the server goes on", Get("/hallo"), 200, "hallo\n", {}},
        {"a body too large", tooLarge, 413, "Anfrage zu groß\n", {}},
        {"a body at the bound", Post("/echo", fits, "Content-Type: application/json\r\n"), 200, fits,
         {{"content-type", "application/json"}}},
        {"query parameters decoded", Get("/query?name=J%C3%BCrgen&a+b=c%26d&leer&name=zweiter"), 200,
         "a b=c&d\nleer=\nname=J\xC3\xBCrgen\n", {}},
        {"the headers a page needs", Get("/headers", "Cookie: s=1\r\nOrigin: http://x\r\nAuthorization: Basic YQ==\r\n"),
         200, "s=1|http://x|Basic YQ==||127.0.0.1", {}},
        {"a handler's own headers", Get("/own"), 201, "eigen", {{"cache-control", "max-age=60"}, {"x-extra", "1"}}},
        {"a header value that would split the answer", Get("/split?name=a%0D%0ASet-Cookie:%20x"), 500, "*", {}},
        {"the longest prefix", Get("/api/devices/7"), 200, "longer /api/devices/7", {}},
        {"a shorter prefix", Get("/api/other"), 200, "prefix /api/other", {}},
        {"an exact path before prefixes", Get("/api/exact"), 200, "exact", {}},
        {"a page", Get("/files/index.html"), 200, "inhalt von index.html", {{"content-type", html}}},
        {"a folder's index", Get("/files/"), 200, "inhalt von index.html", {{"content-type", html}}},
        {"a script", Get("/files/app.js"), 200, "*", {{"content-type", "text/javascript; charset=utf-8"}}},
        {"a style", Get("/files/style.css"), 200, "*", {{"content-type", "text/css; charset=utf-8"}}},
        {"an image", Get("/files/logo.svg"), 200, "*", {{"content-type", "image/svg+xml"}}},
        {"a picture", Get("/files/bild.png"), 200, "*", {{"content-type", "image/png"}}},
        {"data", Get("/files/data.json"), 200, "*", {{"content-type", "application/json"}}},
        {"anything else", Get("/files/other.bin"), 200, "*", {{"content-type", "application/octet-stream"}}},
        {"a file in a folder", Get("/files/sub/inner.html"), 200, "inhalt von sub/inner.html", {}},
        {"a folder is not listed", Get("/files/sub"), 404, "*", {}},
        {"a missing file", Get("/files/fehlt.html"), 404, "*", {}},
        {"up and out", Get("/files/../secret.txt"), 404, "*", {}},
        {"up and out, encoded", Get("/files/%2e%2e/secret.txt"), 404, "*", {}},
        {"up and out, encoded in capitals", Get("/files/sub/%2E%2E/%2E%2E/secret.txt"), 404, "*", {}},
        {"up and back in", Get("/files/sub/../index.html"), 404, "*", {}},
        {"an encoded slash and up", Get("/files/sub%2f..%2f..%2fsecret.txt"), 404, "*", {}},
        {"a link out of the folder", Get("/files/link.txt"), 404, "*", {}},
        {"an absolute path", Get("/files//etc/passwd"), 404, "*", {}},
        {"a file beside no route", Get("/secret.txt"), 404, "*", {}},
    };
    // Each case goes over a new connection through Exchange.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const HttpClient::TAnswer answer = HttpClient::Exchange(Server->Port(), c.Request);
        EXPECT_EQ(answer.Status, c.Status);
        if (c.Body != "*") {
            EXPECT_EQ(answer.Body, c.Body);
        }
        // No answer carries "geheim", neither the secret file's content nor the thrown exception's
        // text.
        EXPECT_EQ(answer.Body.find("geheim"), std::string::npos);
        for (const auto& [name, value] : c.Headers)
            EXPECT_EQ(answer.Header(name), value) << name;
        // Every answer, errors and files included, carries the safe headers.
        EXPECT_EQ(answer.Header("content-security-policy"), Policy);
        EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(answer.Header("referrer-policy"), "no-referrer");
        // Only required to be present here; CacheRules checks the values.
        EXPECT_NE(answer.Header("cache-control"), "");
        EXPECT_EQ(answer.Header("set-cookie"), "");
    }
    // Two failures reported: the throw comes first, and the only other 500 in the table is the
    // header value with CR LF.
    std::lock_guard lock(Mutex);
    ASSERT_EQ(Failures.size(), 2u);
    EXPECT_EQ(Failures[0], "GET /throws: geheime Ursache");
}

// Requests that break the protocol are refused by the library before any route sees
// them; its short answers carry no headers of ours.
TEST_F(WebServerTest, BrokenRequestsAreRefused)
{
    // Protocol errors that never reach a route.
    const struct {
        const char* What;
        std::string Request;
        int Status;
        // What the server did not read is still on its way when it closes: the kernel
        // may then reset the connection before the client has read the answer.
        bool MayReset;
    } cases[] = {
        {"a length that is no number", "POST /echo HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", 400, false},
        {"HTTP/1.1 without a host", "GET /hallo HTTP/1.1\r\n\r\n", 400, false},
        {"a head larger than the memory bound",
         Get("/hallo", "X-Big: " + std::string(TWebServer::ConnectionMemoryBytes, 'b') + "\r\n"), 431, true},
    };
    // A status of 0 means that no answer could be parsed, which counts only where the connection
    // may be reset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const int status = HttpClient::Exchange(Server->Port(), c.Request).Status;
        EXPECT_TRUE(status == c.Status || (c.MayReset && status == 0)) << status;
    }
    // After the refused requests the server still answers a normal one.
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/hallo").Status, 200);
}

// Answers of the handlers are never kept by a browser; the program's files are asked
// for again every time.
TEST_F(WebServerTest, CacheRules)
{
    // Handler answers, the 404 included, get no-store; files from ServeFolder get no-cache.
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/hallo").Header("cache-control"), "no-store");
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/nirgends").Header("cache-control"), "no-store");
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/files/app.js").Header("cache-control"), "no-cache");
}

// Keep-alive: several requests on one connection, each answered whole.
TEST_F(WebServerTest, SeveralRequestsOnOneConnection)
{
    // All three requests go out in one write before anything is read.
    const int fd = HttpClient::Connect(Server->Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /hallo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The last one asks for Connection: close, so the server closes after it and ReadAll returns.
    ASSERT_TRUE(HttpClient::SendAll(fd, request + request + "GET /hallo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string text = HttpClient::ReadAll(fd);
    ::close(fd);
    std::size_t answers = 0;
    // Counts status lines; the body "hallo\n" cannot contain that text, and stepping past each
    // match finds each one once.
    for (std::size_t at = 0; (at = text.find("HTTP/1.1 200", at)) != std::string::npos; ++at)
        ++answers;
    EXPECT_EQ(answers, 3u) << text;
}

TEST(WebServer, RoutesAreFixedWhileRunning)
{
    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    TWebServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // Adding a route after Start throws logic_error instead of changing the routes of a running
    // server.
    EXPECT_THROW(server.Get("/spät", [](const TWebRequest&) { return TWebAnswer(); }), std::logic_error);
}

// The caller tries a taken port again later, as the metrics endpoint does.
TEST(WebServer, APortInUseIsReportedNotThrown)
{
    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    TWebServer first(options);
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;
    // The second server asks for the port the first one already holds.
    options.Port = first.Port();
    TWebServer second(options);
    // Start returns false with an error text instead of throwing, and leaves the server stopped,
    // with port 0.
    EXPECT_FALSE(second.Start(error));
    EXPECT_EQ(error, "Port " + std::to_string(first.Port()) + " ist belegt");
    EXPECT_FALSE(second.Running());
    EXPECT_EQ(second.Port(), 0);
}

// Stop frees the port at once: a new server takes it, and a stopped one starts again.
TEST(WebServer, StopFreesThePort)
{
    TWebServer::TOptions options;
    options.Address = "127.0.0.1";
    int port = 0;
    std::string error;
    {
        TWebServer first(options);
        ASSERT_TRUE(first.Start(error)) << error;
        port = first.Port();
        // Stop alone frees the port, before the destructor runs.
        first.Stop();
        EXPECT_FALSE(first.Running());
        // The same port again, now given explicitly.
        options.Port = port;
        TWebServer second(options);
        ASSERT_TRUE(second.Start(error)) << error;
        EXPECT_EQ(second.Port(), port);
        // The destructor stops it.
    }
    // After the destructor of second, the port is free for a third server.
    TWebServer again(options);
    again.Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, "wieder"); });
    ASSERT_TRUE(again.Start(error)) << error;
    EXPECT_EQ(HttpClient::Get(port, "/hallo").Body, "wieder");
    // A stopped server can be started again on the same port and still has its routes.
    again.Stop();
    ASSERT_TRUE(again.Start(error)) << error;
    EXPECT_EQ(HttpClient::Get(port, "/hallo").Body, "wieder");
}

// Written as the metrics settings write addresses.
TEST(WebServer, AddressesAndWhatCannotBeOpened)
{
    // Listen addresses as text: IPv4 bare, IPv6 only in brackets, and the exact error text for
    // each one that cannot be opened.
    const struct {
        std::string Address;
        int Port;
        std::string Error;  // "": it starts
    } cases[] = {
        {"", 0, ""},
        {"0.0.0.0", 0, ""},
        {"127.0.0.1", 0, ""},
        {"localhost", 0, "Adresse localhost ist keine IPv4-Adresse (IPv6 in eckigen Klammern)"},
        {"::1", 0, "Adresse ::1 ist keine IPv4-Adresse (IPv6 in eckigen Klammern)"},
        {"[nix]", 0, "Adresse [nix] ist keine IPv6-Adresse"},
        {"256.1.1.1", 0, "Adresse 256.1.1.1 ist keine IPv4-Adresse (IPv6 in eckigen Klammern)"},
        {"192.0.2.1", 0, "Adresse 192.0.2.1:0 gehört nicht zu diesem Rechner"},
        {"127.0.0.1", 70000, "Port 70000 gibt es nicht"},
        {"127.0.0.1", -1, "Port -1 gibt es nicht"},
    };
    // Each case builds its own server; port 0 lets it take any free port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address + " " + std::to_string(c.Port));
        TWebServer::TOptions options;
        options.Address = c.Address;
        options.Port = c.Port;
        TWebServer server(options);
        server.Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, "hallo"); });
        std::string error;
        // Start succeeds exactly when no error is expected, and then leaves the error text empty.
        EXPECT_EQ(server.Start(error), c.Error.empty());
        EXPECT_EQ(error, c.Error);
        // "" and "0.0.0.0" listen on every IPv4 address, loopback among them.
        if (server.Running()) {
            EXPECT_EQ(HttpClient::Get(server.Port(), "/hallo").Body, "hallo");
        }
    }
}

TEST(WebServer, IPv6InBrackets)
{
    TWebServer::TOptions options;
    // An IPv6 address is given in brackets; the peer is expected without them.
    options.Address = "[::1]";
    TWebServer server(options);
    server.Get("/wer", [](const TWebRequest& request) { return TWebAnswer::Text(200, request.Peer); });
    std::string error;
    // Skipped, not failed, where the machine has no IPv6 loopback.
    if (!server.Start(error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A 20 s receive time-out, so that ReadAll cannot wait forever on a server that never answers.
    timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(server.Port()));
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // HTTP/1.0 without keep-alive, so the server closes after its answer and ReadAll returns.
    ASSERT_TRUE(HttpClient::SendAll(fd, "GET /wer HTTP/1.0\r\n\r\n"));
    const HttpClient::TAnswer answer = HttpClient::Parse(HttpClient::ReadAll(fd));
    ::close(fd);
    EXPECT_EQ(answer.Status, 200);
    // Peer is the bare IPv6 address of the client, without brackets or port.
    EXPECT_EQ(answer.Body, "::1");
}
}
