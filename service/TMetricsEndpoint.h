#pragma once

#include "MetricsSnapshot.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class TDeviceLimits;
struct TExtraSettings;
class TMetricsExporter;
class TTimer;

// The metrics endpoint as the settings ask for it: started on their address, port and
// login, started anew when these change, ended when switched off, and a port taken by
// another program tried again on the retry timer until it is free. A scrape builds its
// snapshot in steps from a source that `steps` makes (one per exporter, each with what
// it puts aside of its own), and only when scraped.
class TMetricsEndpoint : public QObject {
    Q_OBJECT
public:
    // A metrics port that could not be opened is tried again this often.
    static constexpr int RetryInterval = 30'000;

    using TSteps = std::function<std::function<TMetricsSnapshot()>()>;
    TMetricsEndpoint(std::function<TSteps()> steps, TTimer& retry, QObject* parent = nullptr);
    ~TMetricsEndpoint() override;

    // Null while the endpoint is off or its port not open.
    TMetricsExporter* Exporter() const { return Metrics.get(); }
    // Starts, restarts or ends the endpoint as the settings say.
    void Apply(const TExtraSettings& extra);
    // The retry timer's tick: opens the port if it is still wanted and not open.
    void Start();

signals:
    void StatusText(const QString& text);

private:
    std::function<TSteps()> Steps;
    TTimer& Retry;
    std::unique_ptr<TMetricsExporter> Metrics;
    bool Wanted = false;
    // What the endpoint is or is to be started with: address, port and login.
    std::tuple<std::string, int, std::string, std::string> Settings;
    std::tuple<std::string, int, std::string, std::string> Running;
};

// The limit series of the metrics: every limited device with its use and the marks told.
std::vector<TMetricsLimit> MetricsLimits(const TDeviceLimits& limits);
