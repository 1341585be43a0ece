#pragma once

#include "LocalTime.h"
#include "MetricsSnapshot.h"
#include "TAtomicFile.h"
#include "TExportCoordinator.h"
#include "TExtraSettings.h"
#include "TIngest.h"

#include <QObject>
#include <QString>

#include <functional>
#include <span>
#include <string>
#include <vector>

class TDaten;
class TDeviceAlerts;
class TMessageLog;
class TMetricsEndpoint;
class THistoryKeeper;
class TNameUpdater;
class TOnlineRule;
class TSlicedJob;
class TProblemReport;
class TStateKeeper;
class TWebEndpoint;
class TTimer;
struct TCollectorFacts;

// The collector without any window: a facade that builds its components (one job each,
// see Ingest() and below), wires them, owns the timers (tests find them by name) and
// keeps the order of the start and the stop. The window and the headless program each
// drive one; its StatusText is the window's status line and the headless log.
class TCollector : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultFlowPort = 2055;
    static constexpr quint16 DefaultMacPort = 2056;
    static constexpr int GetNameInterval = 38'254;
    static constexpr int SaveInterval = 57'254;
    static constexpr int ClearPortsInterval = 10'000;

    // The listeners bind now; until Start they discard everything.
    TCollector(TDaten& daten, quint16 flowPort = DefaultFlowPort, quint16 macPort = DefaultMacPort,
               QObject* parent = nullptr);
    ~TCollector() override;

    // Local time as the collector sees it; tests set their own clock.
    std::function<TLocalTime()> Clock = &TLocalTime::Now;
    // Runs without a window (--headless): its hints name the command line, not a dialog.
    bool Windowless = false;

    // Loads the state (and vexal-extra.ini), starts the timers, the local history and
    // the metrics, and accepts datagrams from now on.
    void Start();
    // Ends receiving, counts what was received, runs the last export (bounded), then
    // writes every file from the same final counts; says what came after the end.
    void Stop();
    bool Started() const { return IsStarted; }

    // The components: the way in, who is online, the export and vexal-export.dat,
    // vexal.ini, the names, the history, the metrics, limits and new-device alerts, the
    // web page.
    TIngest& Ingest() const { return *In; }
    TOnlineRule& OnlineRule() const { return *Online; }
    // The timer's online pass in its parts.
    TSlicedJob& OnlineSteps() const { return *OnlinePass; }
    TExportCoordinator& Exporter() const { return *Exports; }
    TStateKeeper& StateKeeper() const { return *State; }
    TNameUpdater& NameUpdater() const { return *Names; }
    THistoryKeeper& HistoryKeeper() const { return *Histories; }
    TMetricsEndpoint& MetricsEndpoint() const { return *Endpoint; }
    TDeviceAlerts& DeviceAlerts() const { return *Alerts; }
    TWebEndpoint& WebEndpoint() const { return *Web; }
    // Every message of the session, newest first: what the status line showed for a
    // moment stays here for the user to read later.
    TMessageLog& Messages() const { return *Log; }

    // Says a text in the status line (StatusText) and keeps it in the messages; an empty
    // text only empties the status line. The window's own texts come this way too. A
    // running summary (its figures change with every telling) is kept under `kind`, one
    // entry however often it changes.
    void Say(const QString& text);
    void Say(const QString& text, const QString& kind);

    // What the status texts are made of, as of now, and what the metrics say of the
    // collector's health.
    TCollectorFacts Facts() const;
    TMetricsHealth Health() const;

    // The datagram handlers, as the listeners call them.
    void NMUDP1DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP, quint16 fromPort = 0)
    {
        In->NMUDP1DataReceived(bytes, fromIP, fromPort);
    }
    void NMUDP2DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP)
    {
        In->NMUDP2DataReceived(bytes, fromIP);
    }

    // The timer ticks.
    void TimerClearPortsTimer();
    void TimerSaveTimer();
    void TimerGetNameTimer();
    void TimerMySQLExportTimer();
    // Every second: the history when an hour ended, the limits, the new MACs.
    void TimerLimitsTimer();

    // A timer of the collector, by name ("TimerSave", "TimerOnline", ...).
    TTimer& Timer(const QString& name) const;
    // The export period as the timer runs it (ExportPeriodChanged tells a change).
    int ExportPeriodMs() const { return Exports->PeriodMs(); }
    // A timer of `owner`, named so that tests find it, whose ticks run `tick` guarded
    // (what it throws goes out as Error). The window makes its timers here too.
    TTimer* GuardedTimer(QObject* owner, const char* name, int interval, std::function<void()> tick,
                         bool singleShot = false);
    // Runs a handler body; anything unexpected comes out as Error.
    void Guard(const std::function<void()>& body);

    // Saves vexal.ini and the export state now, after a periodic save under way ended.
    TSaveOutcome SaveNow();

    // The store it counts into (the history window and the report name devices from it).
    const TDaten& Store() const { return Daten; }

    // The settings of vexal-extra.ini; applying them saves the file and starts or stops
    // the history and the metrics endpoint as they say.
    const TExtraSettings& ExtraSettings() const { return Extra; }
    void ApplyExtraSettings(const TExtraSettings& settings);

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
    // A datagram was malformed or too long (the ingest tells more).
    void NetworkErrorSeen();
    // The export period was set anew (in ms); it came round; a run started and ended.
    void ExportPeriodChanged(int ms);
    void ExportPeriod();
    void ExportRunning(bool running);
    void ExportFinished();
    // The name import period came round; an import started and ended.
    void NamePeriod();
    void NameImportRunning(bool running);
    void NamesImported();

private:
    void WireIngest();
    void WireHistoryAndMetrics();
    void WireExportAndNames();
    void StartHistoryAndMetrics();

    TDaten& Daten;
    bool IsStarted = false;
    TExtraSettings Extra;

    TIngest* In = nullptr;
    TOnlineRule* Online = nullptr;
    TSlicedJob* OnlinePass = nullptr;
    TStateKeeper* State = nullptr;
    TExportCoordinator* Exports = nullptr;
    TNameUpdater* Names = nullptr;
    THistoryKeeper* Histories = nullptr;
    TMetricsEndpoint* Endpoint = nullptr;
    TDeviceAlerts* Alerts = nullptr;
    TProblemReport* Problems = nullptr;
    TWebEndpoint* Web = nullptr;
    TMessageLog* Log = nullptr;

    TTimer* TimerOnline = nullptr;
    TTimer* TimerLimits = nullptr;
};
