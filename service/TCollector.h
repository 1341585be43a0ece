#pragma once

#include "LocalTime.h"
#include "MetricsSnapshot.h"
#include "TAtomicFile.h"
#include "TExtraSettings.h"
#include "TMetricsEndpoint.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class TCommandRunner;
class TDatabaseExport;
class TDaten;
class TDeviceAlerts;
class TDeviceLimits;
class TExportCoordinator;
class THistoryKeeper;
class TIngest;
class TLocalHistory;
class TMetricsExporter;
class TNameImport;
class TNameUpdater;
class TNewDeviceAlert;
class TStateKeeper;
class TStateSaver;
class TTimer;
class TUdpListener;
struct TCollectorFacts;

// The collector itself, without any window, as one facade over its components, each
// with one job: the way in (TIngest), the export and its state file
// (TExportCoordinator), vexal.ini (TStateKeeper), the history (THistoryKeeper), the
// metrics (TMetricsEndpoint), the device alerts (TDeviceAlerts) and the status texts
// (StatusTexts). The collector builds and wires them, owns the timers (tests find them
// by name), and keeps the order of the start and the stop. The window and the headless
// program both drive one; what the window shows in its status line comes out as
// StatusText, and a headless program writes the same texts to its log.
class TCollector : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultFlowPort = 2055;
    static constexpr quint16 DefaultMacPort = 2056;
    static constexpr int GetNameInterval = 38'254;
    static constexpr int SaveInterval = 57'254;
    static constexpr int ClearPortsInterval = 10'000;
    // A metrics port that could not be opened is tried again this often.
    static constexpr int MetricsRetryInterval = TMetricsEndpoint::RetryInterval;
    // How long Stop handles the announcements still waiting.
    static constexpr qint64 StopAnnouncementsNs = 1'000'000'000;

    // The listeners bind now; until Start they discard everything.
    TCollector(TDaten& daten, quint16 flowPort = DefaultFlowPort, quint16 macPort = DefaultMacPort,
               QObject* parent = nullptr);
    ~TCollector() override;

    // Local time as the collector sees it; tests set their own clock.
    std::function<TLocalTime()> Clock = &TLocalTime::Now;

    // Loads the state (and vexal-extra.ini), starts the timers, the local history and
    // the metrics, and accepts datagrams from now on.
    void Start();
    // Ends receiving, handles every datagram the sockets and listeners hold, runs one
    // last export (bounded) with the export on, then saves the state and the export
    // state (after a periodic save under way) and has the local history take its last
    // write, all from the same final counts; says what came after receiving ended.
    void Stop();
    bool Started() const { return IsStarted; }

    // The listeners, the datagram handlers and their counters.
    TIngest& Ingest() const { return *In; }
    // "3 fehlerhafte Datagramme, zuletzt: ..." as the status line shows it.
    QString NetworkErrorText() const;

    // The datagram handlers, as the listeners call them.
    void NMUDP1DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP, quint16 fromPort = 0);
    void NMUDP2DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP);

    // The timer ticks.
    void TimerClearPortsTimer();
    void TimerSaveTimer();
    void TimerGetNameTimer();
    void TimerMySQLExportTimer();

    TTimer& SaveTimer() const { return *TimerSave; }
    TTimer& GetNameTimer() const { return *TimerGetName; }
    TTimer& ClearPortsTimer() const { return *TimerClearPorts; }
    TTimer& ExportTimer() const { return *TimerMySQLExport; }
    // The export period as the export timer runs it; ExportPeriodChanged tells when it
    // changes (at the start, from the stored setting).
    int ExportPeriodMs() const;
    // A timer of `owner`, named so that tests find it, whose ticks run `tick` as a
    // handler: what it throws goes out as Error. The window makes its timers here too.
    TTimer* GuardedTimer(QObject* owner, const char* name, int interval, std::function<void()> tick,
                         bool singleShot = false);
    TTimer& MetricsRetryTimer() const { return *TimerMetricsRetry; }
    TUdpListener& FlowListener() const;
    TUdpListener& MacListener() const;
    // Which listener ports could not be bound, what the listeners lost and that
    // datagrams arrive without a local network, as the status line says it; empty
    // when there is nothing to tell.
    QString ListenerProblems() const;
    // "UDP-Port 2055: 12 Datagramme verloren (Warteschlange voll), ..." for every
    // listener that lost datagrams; empty when none did.
    QString DropText() const;
    // "Routertabelle voll (4096 Router): 12 Absender abgewiesen." for every bounded
    // table that refused something; empty when none did.
    QString RefusalText() const;
    TDatabaseExport& DatabaseExport() const;
    TExportCoordinator& Exporter() const { return *Exports; }
    TStateSaver& StateSaver() const;
    // Saves the state file now, after a periodic save under way has ended (the
    // settings dialog's save, the last one at Stop); the export state file with it.
    TSaveOutcome SaveNow();
    TStateSaver& ExportStateSaver() const;
    TNameImport& NameImport() const;

    // Runs a handler body; anything unexpected comes out as Error.
    void Guard(const std::function<void()>& body);

    // An action that lowers totals or removes users. The rows it changes hand their
    // totals to the local history on their way (TDaten::TotalsLeaving), so it neither
    // loses nor doubles octets across it.
    void UserAction(const std::function<void()>& change);
    // Queues one write of the local history (when it is on).
    void RecordHistory();

    // The history and metrics settings ("vexal-extra.ini"); applying them starts or
    // stops the history and the endpoint as they say, and saves the file.
    const TExtraSettings& ExtraSettings() const { return Extra; }
    void ApplyExtraSettings(const TExtraSettings& settings);
    TLocalHistory* LocalHistory() const;
    TMetricsExporter* MetricsExporter() const;
    TMetricsHealth Health() const;

    // The volume limits per device ("vexal-limits.ini") and the site's commands.
    TDeviceLimits& DeviceLimits() const;
    TCommandRunner& CommandRunner() const;
    const TNewDeviceAlert& NewDeviceAlert() const;
    TTimer& LimitTimer() const { return *TimerLimits; }
    // Checks the limits and hands new MACs to the history (every second).
    void TimerLimitsTimer();

signals:
    // A text for the status line (the window's Label2, the headless log).
    void StatusText(const QString& text);
    // An unexpected error in a handler (the window shows its error report).
    void Error(const QString& text);
    // A datagram arrived on the flow or announcement port (the window's arrival lights).
    void FlowArrived();
    void MacArrived();
    // The memo lines of the last datagram that had any.
    void FlowMemo(const std::vector<std::string>& lines);
    void MacMemo(const std::vector<std::string>& lines);
    // A datagram was malformed or too long; the ingest's NetworkErrors and
    // LastNetworkError tell more.
    void NetworkErrorSeen();
    // The export period was set anew (in ms); it came round; a run started (or was
    // skipped) and ended.
    void ExportPeriodChanged(int ms);
    void ExportPeriod();
    void ExportRunning(bool running);
    void ExportFinished();
    // The name import period came round; an import started and ended.
    void NamePeriod();
    void NameImportRunning(bool running);
    void NamesImported();

private:
    // What the status texts are made of, as of now.
    TCollectorFacts Facts() const;

    TDaten& Daten;
    bool IsStarted = false;

    TIngest* In = nullptr;
    TTimer* TimerGetName = nullptr;
    TTimer* TimerSave = nullptr;
    TTimer* TimerClearPorts = nullptr;
    TTimer* TimerMySQLExport = nullptr;
    TTimer* TimerHistory = nullptr;
    TTimer* TimerMetricsRetry = nullptr;
    // Drops are shown at most once a second: a flood must not become a flood of texts.
    TTimer* DropSummary = nullptr;
    TStateKeeper* State = nullptr;
    TExportCoordinator* Exports = nullptr;
    TNameUpdater* Names = nullptr;

    void StartHistoryAndMetrics();

    // The alerts take the site's settings and the history file of now.
    void ConfigureAlerts();

    TDeviceAlerts* Alerts = nullptr;
    TTimer* TimerLimits = nullptr;

    TExtraSettings Extra;
    THistoryKeeper* Histories = nullptr;
    TMetricsEndpoint* Endpoint = nullptr;
};
