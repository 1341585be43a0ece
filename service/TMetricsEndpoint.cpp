/*
 * Runs the metrics exporter as the settings ask, and builds its device-limit rows. Apply records
 * the wanted address, port and login, and drops a running exporter that is unwanted or was started
 * with other values. Start then opens the port when it is wanted and closed, and enables the retry
 * timer only while it stays closed. Running holds the values of the last successful start, so it
 * is only compared, never used to start.
 */
#include "TMetricsEndpoint.h"

#include "StoreText.h"
#include "TDeviceLimits.h"
#include "TExtraSettings.h"
#include "TMetricsExporter.h"
#include "TTimer.h"

#include <map>

std::vector<TMetricsLimit> MetricsLimits(const TDeviceLimits& limits)
{
    std::vector<TMetricsLimit> rows;
    const std::map<std::string, std::string> names = limits.Names();
    const auto& told = limits.Told();
    // One row per limited MAC, with use 0 when the limits hold no state for it.
    for (const auto& [mac, limit] : limits.Limits()) {
        const auto state = limits.StateOf(mac);
        // The structured binding is captured by reference under its own name. A mark without an
        // entry in Told counts 0.
        auto count = [&told, &mac = mac](int mark) {
            const auto found = told.find({mac, mark});
            return found == told.end() ? std::uint64_t{0} : found->second;
        };
        const auto name = names.find(mac);
        rows.push_back({FromStoreText(mac).toStdString(),
                        FromStoreText(name != names.end() ? name->second : std::string()).toStdString(), limit.Octets,
                        state ? state->Use : 0, count(80), count(100)});
    }
    return rows;
}

TMetricsEndpoint::TMetricsEndpoint(std::function<TSteps()> steps, TTimer& retry, QObject* parent)
    : QObject(parent), Steps(std::move(steps)), Retry(retry)
{
}

TMetricsEndpoint::~TMetricsEndpoint() = default;

void TMetricsEndpoint::Apply(const TExtraSettings& extra)
{
    Wanted = extra.MetricsEnabled;
    Settings = {extra.MetricsAddress, extra.MetricsPort, extra.MetricsUser, extra.MetricsPassword};
    // Another address, port or login: the endpoint starts again with them.
    if (!Wanted || Running != Settings)
        Metrics.reset();
    Start();
}

void TMetricsEndpoint::Start()
{
    const auto& [address, port, user, password] = Settings;
    if (Wanted && !Metrics) {
        TMetricsExporter::TOptions options;
        options.Address = address;
        options.Port = port;
        options.User = user;
        options.Password = password;
        std::string error;
        // Returns null and fills `error` when the port cannot be opened.
        Metrics = TMetricsExporter::Start(options, error);
        if (Metrics) {
            // Recorded only on success, so a later Apply with these same values keeps the open
            // endpoint.
            Running = Settings;
            // Taken on the store's thread in steps, and only when scraped.
            Metrics->SetSteps(this, Steps());
            // The retry timer is on only after a failed attempt, so the port being open now is
            // said only when it had failed before.
            if (Retry.Enabled())
                emit StatusText(QStringLiteral("Metriken: Port %1 ist jetzt offen.").arg(port));
        } else {
            emit StatusText(QStringLiteral("Metriken: Port %1 nicht verfügbar (neuer Versuch alle %2 s): %3")
                                .arg(port)
                                .arg(RetryInterval / 1000)
                                .arg(QString::fromStdString(error)));
        }
    }
    // A port taken by another program may be free later: tried again while it is not open.
    Retry.SetEnabled(Wanted && !Metrics);
}
