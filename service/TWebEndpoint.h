#pragma once

#include "LocalTime.h"
#include "DeviceList.h"
#include "MetricsSnapshot.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class TDaten;
class TDeviceLimits;
struct TExtraSettings;
class TStoreCalls;
class TTimer;
class TWebServer;
class TUserMirror;
class TSharedUserMirror;
struct TRouterListRow;
struct TWebSnapshot;
template <class T>
class TStoreSnapshot;

// The web page as the settings ask for it (WebEnabled, WebAddress, WebPort, WebUser,
// WebPassword): started on their address and port, started anew when they change (which
// ends every login), ended when switched off, and a port taken by another program tried
// again on the retry timer until it is free. An answer takes its snapshot of the store
// on the store's thread, and only when asked; a limit set on the page is set there too.
class TWebEndpoint : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryInterval = 30'000;
    // How long an answer waits for the store's thread; a thread busy longer (a save, the
    // last export) has the previous snapshot shown.
    static constexpr int SnapshotWaitMs = 2000;

    struct TSources {
        std::function<QString()> HistoryPath;
        std::function<TDeviceLimits&()> Limits;
        std::function<TLocalTime()> Clock;
        // The metrics' figures, in steps (a maker as TMetricsEndpoint takes): with the
        // metrics switched on, the page's server answers /metrics too (with the metrics'
        // login), so one port can serve both.
        std::function<std::function<std::function<TMetricsSnapshot()>()>()> Metrics;
        // The copy of the users the device list is made from, shared with the metrics;
        // none: the server keeps one of its own.
        std::shared_ptr<TSharedUserMirror> Users;
    };
    TWebEndpoint(TDaten& daten, TSources sources, TTimer& retry, QObject* parent = nullptr);
    ~TWebEndpoint() override;

    // Null while the page is off or its port not open.
    TWebServer* Server() const { return Web.get(); }
    // Starts, restarts or ends the server as the settings say.
    void Apply(const TExtraSettings& extra);
    // The retry timer's tick: opens the port if it is still wanted and not open.
    void Start();
    // Ends the server (at the stop, before the store's thread leaves its event loop).
    void Stop();
    // The history wrote: the device list reads its part of the use again.
    void HistoryWritten() { ++HistoryWrites; }

signals:
    void StatusText(const QString& text);

private:
    // The device list's snapshot (the rows, their limits, and what their use is worked
    // out for): once the steps brought the copy of the users up to date, the limits and
    // the moment are taken on the store's thread, and the rows are made off it.
    std::function<TWebSnapshot()> TakeRest(std::shared_ptr<const TUserMirror> users) const;
    // On the store's thread: what the list shows for each limited MAC.
    std::map<std::string, TDeviceListLimit> LimitsShown(const TLocalTime& now) const;

    TDaten& Daten;
    TSources Sources;
    TTimer& Retry;
    std::shared_ptr<TStoreSnapshot<TWebSnapshot>> Snapshots;
    std::shared_ptr<TStoreSnapshot<std::vector<TRouterListRow>>> Routers;
    std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> MetricsSnapshots;
    std::shared_ptr<TStoreCalls> Calls;
    std::unique_ptr<TWebServer> Web;
    bool Wanted = false;
    int BillingDay = 1;
    std::uint64_t HistoryWrites = 0;
    // What the server is or is to be started with: address, port, login, history file,
    // and the metrics (on, login).
    using TSettings = std::tuple<std::string, int, std::string, std::string, QString, bool, std::string, std::string>;
    TSettings Settings;
    TSettings Running;
};
