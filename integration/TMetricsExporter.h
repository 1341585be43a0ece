#pragma once

#include "MetricsSnapshot.h"

#include <functional>
#include <memory>
#include <string>

class QObject;
class TWebServer;
template <class T>
class TStoreSnapshot;

// Serves /metrics in the Prometheus text format (AddMetricsRoute) on a TWebServer of its
// own: one thread with epoll, so idle, slow or reconnecting clients cannot hold the
// scrapes, and a bound on every client's connections and time. A scrape shows a snapshot
// of the store: built for that scrape by the source (SetSource), or else the last one
// handed to Update.
class TMetricsExporter {
public:
    static constexpr int DefaultPort = 9155;
    // How long a scrape waits for the store's thread to build its snapshot; a thread
    // that is busy longer (a save, the last export) gets the previous one served.
    static constexpr int SnapshotWaitMs = 2000;

    struct TOptions {
        std::string Address = "0.0.0.0";  // IPv4 address or "[IPv6]" to listen on
        int Port = DefaultPort;           // 0: any free port
        // Both set: a scrape must log in with them (HTTP Basic authentication).
        std::string User;
        std::string Password;
    };

    // Listens as the options say. Returns nothing, with the reason in German in error,
    // when it cannot (the port taken, the address not this host's).
    static std::unique_ptr<TMetricsExporter> Start(const TOptions& options, std::string& error);
    // Listens on bindAddress ("0.0.0.0:9155", "127.0.0.1:0" for any free port).
    static std::unique_ptr<TMetricsExporter> Start(const std::string& bindAddress, std::string& error);
    ~TMetricsExporter();
    TMetricsExporter(const TMetricsExporter&) = delete;
    TMetricsExporter& operator=(const TMetricsExporter&) = delete;

    // The store has no lock and lives on one thread: a scrape asks that thread (the one
    // `context` lives on) to run build through its event loop and waits for the result,
    // at most SnapshotWaitMs. Nothing is built while nobody scrapes.
    void SetSource(QObject* context, std::function<TMetricsSnapshot()> build);
    // The same built in steps (TStoreSnapshot::SetSteps).
    void SetSteps(QObject* context, std::function<std::function<TMetricsSnapshot()>()> step);
    // From any thread; the next scrape shows it (when no source is set, or the source
    // did not answer in time).
    void Update(TMetricsSnapshot snapshot);
    // The port it listens on (the one chosen when asked for port 0).
    int Port() const;
    // Snapshots built for scrapes so far.
    std::uint64_t SnapshotsBuilt() const;

private:
    TMetricsExporter();
    std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> Snapshots;
    std::unique_ptr<TWebServer> Server;
};
