#include "TWebEndpoint.h"

#include "TDaten.h"
#include "TDeviceLimits.h"
#include "LimitCrossing.h"
#include "TExtraSettings.h"
#include "MetricsRoute.h"
#include "TLimitFile.h"
#include "TStoreCalls.h"
#include "TTimer.h"
#include "MirrorSteps.h"
#include "TWebLogin.h"
#include "TWebServer.h"
#include "WebRoutes.h"

namespace {
void AddLimits(std::vector<TDeviceListRow>& rows, const std::map<std::string, TDeviceListLimit>& shown)
{
    // Only limited MACs get a limit: nothing more without limits.
    if (shown.empty())
        return;
    for (TDeviceListRow& row : rows)
        if (const auto limit = shown.find(row.MAC); limit != shown.end())
            row.Limit = limit->second;
}
}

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

std::function<TWebSnapshot()> TWebEndpoint::TakeRest(std::shared_ptr<const TUserMirror> users) const
{
    TWebSnapshot parts;
    parts.Now = Sources.Clock();
    parts.BillingDay = BillingDay;
    parts.HistoryWrites = HistoryWrites;
    std::map<std::string, TDeviceListLimit> shown = LimitsShown(parts.Now);
    return [users = std::move(users), parts = std::move(parts), shown = std::move(shown)]() mutable {
        parts.Devices = TakeDeviceList(*users);
        AddLimits(parts.Devices, shown);
        return std::move(parts);
    };
}

std::map<std::string, TDeviceListLimit> TWebEndpoint::LimitsShown(const TLocalTime& now) const
{
    // As many as the limit file holds at most, whatever the number of devices.
    std::map<std::string, TDeviceListLimit> shown;
    const TDeviceLimits& limits = Sources.Limits();
    const TBillingPeriod period = BillingPeriodOf(BillingDay, now.Day);
    for (const auto& [mac, limit] : limits.Limits()) {
        TDeviceListLimit entry;
        entry.Octets = limit.Octets;
        if (const auto state = limits.StateOf(mac))
            entry.Use = state->Use;
        entry.Said = limit.SaidPeriod == period.First ? limit.SaidLevel : 0;
        entry.Told80 = limits.ToldAt(mac, LimitWarningMark);
        entry.Told100 = limits.ToldAt(mac, LimitReachedMark);
        shown.emplace(mac, entry);
    }
    return shown;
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
        // The copy of the users is the one the metrics read, or the server's own.
        auto shared = Sources.Users ? Sources.Users : std::make_shared<TSharedUserMirror>();
        snapshots->SetSteps(
            this, MirrorSteps<TWebSnapshot>(Daten, std::move(shared), [this](std::shared_ptr<const TUserMirror> users) {
                return TakeRest(std::move(users));
            }));
        auto routers = std::make_shared<TStoreSnapshot<std::vector<TRouterListRow>>>(wait);
        routers->SetSource(this, [this] { return TakeRouterList(Daten); });
        std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> metrics;
        if (metricsOn && Sources.Metrics) {
            metrics = std::make_shared<TStoreSnapshot<TMetricsSnapshot>>(wait);
            metrics->SetSteps(this, Sources.Metrics());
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
