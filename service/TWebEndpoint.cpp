#include "TWebEndpoint.h"

#include "TDaten.h"
#include "TDeviceLimits.h"
#include "LimitCrossing.h"
#include "TExtraSettings.h"
#include "MetricsRoute.h"
#include "TLimitFile.h"
#include "TStoreCalls.h"
#include "TTimer.h"
#include "TWebLogin.h"
#include "TWebServer.h"
#include "WebRoutes.h"

TWebEndpoint::TWebEndpoint(TDaten& daten, TSources sources, TTimer& retry, QObject* parent)
    : QObject(parent), Daten(daten), Sources(std::move(sources)), Retry(retry)
{
}

TWebEndpoint::~TWebEndpoint()
{
    Stop();
}

void TWebEndpoint::Apply(const TExtraSettings& extra)
{
    Wanted = extra.WebEnabled;
    BillingDay = extra.BillingDay;
    Settings = {extra.WebAddress,         extra.WebPort,      extra.WebUser,       extra.WebPassword,
                Sources.HistoryPath(),    extra.MetricsEnabled, extra.MetricsUser, extra.MetricsPassword};
    // Another address, port, login or history file: the server starts again with them.
    if (!Wanted || Running != Settings)
        Stop();
    Start();
}

TWebSnapshot TWebEndpoint::Take() const
{
    TWebSnapshot snapshot;
    snapshot.Devices = TakeDeviceList(Daten);
    snapshot.Now = Sources.Clock();
    snapshot.BillingDay = BillingDay;
    snapshot.HistoryWrites = HistoryWrites;
    // Only limited MACs get a limit: one look-up per row, nothing more without limits.
    const TDeviceLimits& limits = Sources.Limits();
    if (limits.Limits().empty())
        return snapshot;
    const TBillingPeriod period = BillingPeriodOf(BillingDay, snapshot.Now.Day);
    for (TDeviceListRow& row : snapshot.Devices) {
        const auto limit = limits.Limits().find(row.MAC);
        if (limit == limits.Limits().end())
            continue;
        TDeviceListLimit shown;
        shown.Octets = limit->second.Octets;
        if (const auto state = limits.StateOf(row.MAC))
            shown.Use = state->Use;
        shown.Said = limit->second.SaidPeriod == period.First ? limit->second.SaidLevel : 0;
        shown.Told80 = limits.ToldAt(row.MAC, LimitWarningMark);
        shown.Told100 = limits.ToldAt(row.MAC, LimitReachedMark);
        row.Limit = shown;
    }
    return snapshot;
}

void TWebEndpoint::Stop()
{
    // Answers waiting for the store's thread (which is here, not in its event loop)
    // return first; then the server ends its thread.
    if (Snapshots)
        Snapshots->Close();
    if (Routers)
        Routers->Close();
    if (MetricsSnapshots)
        MetricsSnapshots->Close();
    if (Calls)
        Calls->Close();
    Web.reset();
    Snapshots.reset();
    Routers.reset();
    MetricsSnapshots.reset();
    Calls.reset();
}

void TWebEndpoint::Start()
{
    const auto& [address, port, user, password, history, metricsOn, metricsUser, metricsPassword] = Settings;
    if (Wanted && !Web) {
        TWebServer::TOptions options;
        options.Address = address;
        options.Port = port;
        auto server = std::make_unique<TWebServer>(options);
        const auto wait = std::chrono::milliseconds(SnapshotWaitMs);
        auto snapshots = std::make_shared<TStoreSnapshot<TWebSnapshot>>(wait);
        snapshots->SetSource(this, [this] { return Take(); });
        auto routers = std::make_shared<TStoreSnapshot<std::vector<TRouterListRow>>>(wait);
        routers->SetSource(this, [this] { return TakeRouterList(Daten); });
        std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> metrics;
        if (metricsOn && Sources.Metrics) {
            metrics = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(wait);
            metrics->SetSource(this, Sources.Metrics);
            AddMetricsRoute(*server, metrics, {metricsUser, metricsPassword}, TWebServer::TPace::Slow);
        }
        auto calls = std::make_shared<TStoreCalls>(this, wait);
        auto login = std::make_shared<TWebLogin>();
        login->SetCredentials(user, password);
        AddWebRoutes(*server, snapshots, routers, history, WebPageFolder());
        AddWebWriteRoutes(*server, login, calls, [this](const std::string& mac, std::int64_t octets) {
            // Limits are set for the devices the store knows, so a request cannot fill
            // the limit file with made-up MACs; any limit there may be removed.
            if (octets > 0 && Daten.UserOfMac(mac) < 0)
                return TWebAnswer::Text(404, "Kein Gerät mit dieser MAC.");
            if (!Sources.Limits().SetLimit(mac, octets, Sources.Clock()))
                return TWebAnswer::Text(
                    409, "Mehr als " + std::to_string(TLimitFile::MaxLimits) + " Volumenlimits sind nicht möglich.");
            return TWebAnswer::Text(200, octets == 0 ? "Limit entfernt." : "Limit gesetzt.");
        });
        std::string error;
        if (server->Start(error)) {
            Web = std::move(server);
            Snapshots = std::move(snapshots);
            Routers = std::move(routers);
            MetricsSnapshots = std::move(metrics);
            Calls = std::move(calls);
            Running = Settings;
            if (Retry.Enabled())
                emit StatusText(QStringLiteral("Webseite: Port %1 ist jetzt offen.").arg(port));
        } else {
            emit StatusText(QStringLiteral("Webseite: Port %1 nicht verfügbar (neuer Versuch alle %2 s): %3")
                                .arg(port)
                                .arg(RetryInterval / 1000)
                                .arg(QString::fromStdString(error)));
        }
    }
    // A port taken by another program may be free later: tried again while it is not open.
    Retry.SetEnabled(Wanted && !Web);
}
