/*
 * Runs an HTTP server that answers metrics scrapes from a snapshot store. The string `Start`
 * splits "address:port" and hands off to the options `Start`, which checks the address and port,
 * builds the exporter and registers the metrics route before the port opens. The store starts with
 * an empty snapshot and is fed either by a source that builds a snapshot on demand (`SetSource`,
 * `SetSteps`) or by `Update`. On destruction the store is closed before the server stops, so
 * scrapes still waiting for a build return at once.
 */
#include "TMetricsExporter.h"

#include "MetricsRoute.h"
#include "TIpAddress.h"
#include "TStoreSnapshot.h"
#include "TWebServer.h"

#include <charconv>
#include <chrono>

TMetricsExporter::TMetricsExporter()
    : Snapshots(std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(std::chrono::milliseconds(SnapshotWaitMs)))
{
    // Until a source or `Update` supplies data, scrapes are served this default-constructed
    // snapshot rather than null.
    Snapshots->Set(std::make_shared<const TMetricsSnapshot>());
}

std::unique_ptr<TMetricsExporter> TMetricsExporter::Start(const std::string& bindAddress, std::string& error)
{
    // "address:port", the address possibly "[IPv6]".
    const std::size_t colon = bindAddress.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char* end = bindAddress.data() + bindAddress.size();
        const auto [at, fault] = std::from_chars(bindAddress.data() + colon + 1, end, port);
        // This rejects trailing characters ("9155x"), an empty port ("host:") and numbers that
        // overflow int. A port such as 70000 passes here and is refused by the options overload.
        if (fault != std::errc() || at != end || colon + 1 == bindAddress.size())
            port = -1;
    }
    if (port < 0) {
        error = "Adresse " + bindAddress + " nennt keinen Port";
        return nullptr;
    }
    TOptions options;
    // Any brackets are kept; the options overload checks for them and strips them for parsing.
    options.Address = bindAddress.substr(0, colon);
    options.Port = port;
    return Start(options, error);
}

std::unique_ptr<TMetricsExporter> TMetricsExporter::Start(const TOptions& options, std::string& error)
{
    // Only a plain address is taken, said in the words the settings dialog uses.
    std::string address = options.Address.empty() ? std::string("0.0.0.0") : options.Address;
    // The size check keeps "[]" from counting as bracketed, so it falls to `ParseV4` and is
    // refused there.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        if (!TIpAddress::ParseV6(address.substr(1, address.size() - 2))) {
            error = "Adresse " + address + " ist keine IPv6-Adresse";
            return nullptr;
        }
    } else if (!TIpAddress::ParseV4(address)) {
        error = "Adresse " + address + " ist keine IPv4-Adresse (IPv6 in eckigen Klammern)";
        return nullptr;
    }
    // Port 0 passes; `Port()` later reports the port the server chose.
    if (options.Port < 0 || options.Port > 65535) {
        error = "Port " + std::to_string(options.Port) + " gibt es nicht";
        return nullptr;
    }
    // Plain `new` is used because the constructor is private and `make_unique` cannot reach it.
    std::unique_ptr<TMetricsExporter> exporter(new TMetricsExporter);
    TWebServer::TOptions serverOptions;
    serverOptions.Address = address;
    serverOptions.Port = options.Port;
    exporter->Server = std::make_unique<TWebServer>(serverOptions);
    // Registered before the port opens: no scrape gets past without the login.
    AddMetricsRoute(*exporter->Server, exporter->Snapshots, {options.User, options.Password});
    std::string reason;
    // On failure, returning drops the exporter, and its destructor closes the store and resets the
    // server that never opened.
    if (!exporter->Server->Start(reason)) {
        error = "Adresse " + address + ":" + std::to_string(options.Port) + " lässt sich nicht öffnen: " + reason;
        return nullptr;
    }
    return exporter;
}

TMetricsExporter::~TMetricsExporter()
{
    // Scrapes waiting for the store's thread (which is here, not in its event loop)
    // return first; then the server stops and joins its thread.
    Snapshots->Close();
    Server.reset();
}

void TMetricsExporter::SetSource(QObject* context, std::function<TMetricsSnapshot()> build)
{
    Snapshots->SetSource(context, std::move(build));
}

void TMetricsExporter::SetSteps(QObject* context, std::function<std::function<TMetricsSnapshot()>()> step)
{
    Snapshots->SetSteps(context, std::move(step));
}

std::uint64_t TMetricsExporter::SnapshotsBuilt() const
{
    return Snapshots->Built();
}

void TMetricsExporter::Update(TMetricsSnapshot snapshot)
{
    // Readers that already hold the previous snapshot keep it; only later scrapes see this one.
    Snapshots->Set(std::make_shared<const TMetricsSnapshot>(std::move(snapshot)));
}

int TMetricsExporter::Port() const
{
    // `Server` is set in every exporter that `Start` returns.
    return Server->Port();
}
