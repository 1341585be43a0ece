#include "TCollector.h"

#include "Guarded.h"
#include "StatusTexts.h"
#include "TCommandRunner.h"
#include "TDatabaseExport.h"
#include "TDaten.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "TExportCoordinator.h"
#include "THistoryKeeper.h"
#include "TIngest.h"
#include "TLocalHistory.h"
#include "TMetricsEndpoint.h"
#include "TNameUpdater.h"
#include "TStateKeeper.h"
#include "TTimer.h"
#include "TUdpListener.h"

#include <algorithm>
#include <climits>

namespace {
// The export period in milliseconds, kept within what a timer holds.
int PeriodMs(std::int32_t seconds)
{
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{seconds} * 1000, 0, INT_MAX));
}
}

TCollector::TCollector(TDaten& daten, quint16 flowPort, quint16 macPort, QObject* parent)
    : QObject(parent), Daten(daten)
{
    setObjectName(QStringLiteral("Collector"));
    In = new TIngest(daten, flowPort, macPort, [this] { return Clock(); }, this);
    connect(In, &TIngest::FlowArrived, this, &TCollector::FlowArrived);
    connect(In, &TIngest::MacArrived, this, &TCollector::MacArrived);
    connect(In, &TIngest::FlowMemo, this, &TCollector::FlowMemo);
    connect(In, &TIngest::MacMemo, this, &TCollector::MacMemo);
    connect(In, &TIngest::NetworkErrorSeen, this, &TCollector::NetworkErrorSeen);
    connect(In, &TIngest::Error, this, &TCollector::Error);
    connect(In, &TIngest::ProblemsChanged, this, [this] { emit StatusText(ListenerProblems()); });

    auto makeTimer = [this](const char* name, int interval, void (TCollector::*tick)()) {
        return GuardedTimer(this, name, interval, [this, tick] { (this->*tick)(); });
    };
    TimerGetName = makeTimer("TimerGetName", GetNameInterval, &TCollector::TimerGetNameTimer);
    TimerSave = makeTimer("TimerSave", SaveInterval, &TCollector::TimerSaveTimer);
    TimerClearPorts = makeTimer("TimerClearPorts", ClearPortsInterval, &TCollector::TimerClearPortsTimer);
    TimerMySQLExport = makeTimer("TimerMySQLExport", 1000, &TCollector::TimerMySQLExportTimer);
    TimerHistory = makeTimer("TimerHistory", TLocalHistory::WriteIntervalMs, &TCollector::RecordHistory);
    TimerMetricsRetry = GuardedTimer(this, "TimerMetricsRetry", MetricsRetryInterval, [this] { Endpoint->Start(); });
    TimerLimits = makeTimer("TimerLimits", TDeviceLimits::CheckIntervalMs, &TCollector::TimerLimitsTimer);

    Alerts = new TDeviceAlerts(daten, [this] { return Clock(); }, this);
    connect(Alerts, &TDeviceAlerts::StatusText, this, &TCollector::StatusText);
    In->AnnouncedMac = [this](const std::string& mac, const std::string& ip, const std::string& device) {
        Alerts->NoteAnnouncedMac(mac, ip, device);
    };

    Histories = new THistoryKeeper(daten, [this] { return Clock(); }, this);
    connect(Histories, &THistoryKeeper::StatusText, this, &TCollector::StatusText);
    connect(Histories, &THistoryKeeper::Error, this, &TCollector::Error);
    // The use of the period is what the history booked plus what was counted since:
    // after every write the history part is read again.
    connect(Histories, &THistoryKeeper::Written, this,
            [this](const TLocalTime& marksTaken) { Guard([&] { Alerts->HistoryWritten(marksTaken); }); });
    // Totals that leave the table (a replaced or removed row, a reset) go to the
    // history one device at a time.
    Daten.TotalsLeaving = [this](std::size_t row) { Histories->Depart(row); };
    Endpoint = new TMetricsEndpoint(
        [this] {
            TMetricsSnapshot snapshot = BuildMetricsSnapshot(Daten, Health());
            snapshot.Limits = MetricsLimits(Alerts->Limits());
            return snapshot;
        },
        *TimerMetricsRetry, this);
    connect(Endpoint, &TMetricsEndpoint::StatusText, this, &TCollector::StatusText);

    Exports = new TExportCoordinator(
        daten, [this] { return Clock(); }, [this] { return Extra.CollectorName(); }, this);
    connect(Exports, &TExportCoordinator::StatusText, this, &TCollector::StatusText);
    connect(Exports, &TExportCoordinator::Error, this, &TCollector::Error);
    connect(Exports, &TExportCoordinator::Running, this, &TCollector::ExportRunning);
    connect(Exports, &TExportCoordinator::Finished, this, &TCollector::ExportFinished);
    connect(Exports, &TExportCoordinator::ProblemsChanged, this, [this] { emit StatusText(ListenerProblems()); });
    Names = new TNameUpdater(daten, this);
    connect(Names, &TNameUpdater::Running, this, &TCollector::NameImportRunning);
    connect(Names, &TNameUpdater::Imported, this, &TCollector::NamesImported);
    connect(Names, &TNameUpdater::StatusText, this, &TCollector::StatusText);
    connect(Names, &TNameUpdater::Error, this, &TCollector::Error);

    State = new TStateKeeper(daten, this);
    connect(State, &TStateKeeper::StatusText, this, &TCollector::StatusText);
    DropSummary = new TTimer(1000, this, true);
    DropSummary->setObjectName(QStringLiteral("DropSummary"));
    connect(DropSummary, &TTimer::Timeout, this, [this] { emit StatusText(ListenerProblems()); });
    for (TUdpListener* listener : {&In->FlowListener(), &In->MacListener()})
        connect(listener, &TUdpListener::DropsChanged, DropSummary, [this] { DropSummary->SetEnabled(true); });
    connect(In, &TIngest::RefusalsChanged, DropSummary, [this] { DropSummary->SetEnabled(true); });
}

// The store outlives the collector: rows that leave it from now on have no history to
// go to. The components, the history's worker among them, end with their parent.
TCollector::~TCollector()
{
    Daten.TotalsLeaving = nullptr;
}

TTimer* TCollector::GuardedTimer(QObject* owner, const char* name, int interval, std::function<void()> tick,
                                 bool singleShot)
{
    auto* timer = new TTimer(interval, owner, singleShot);
    timer->setObjectName(QString::fromLatin1(name));
    if (tick)
        connect(timer, &TTimer::Timeout, owner, [this, tick = std::move(tick)] { Guard(tick); });
    return timer;
}

int TCollector::ExportPeriodMs() const
{
    return TimerMySQLExport->Interval();
}

void TCollector::Guard(const std::function<void()>& body)
{
    Guarded(body, [this](const QString& text) { emit Error(text); });
}

void TCollector::Start()
{
    Daten.LoadState();
    Exports->Load();
    Exports->SetActive(true);
    Extra = TExtraSettings::Load();
    StartHistoryAndMetrics();
    ConfigureAlerts();
    Alerts->Load(Histories->Path());
    TimerLimits->SetEnabled(true);
    TimerMySQLExport->SetInterval(PeriodMs(Daten.ExportInterval));
    emit ExportPeriodChanged(TimerMySQLExport->Interval());
    TimerMySQLExport->SetEnabled(true);
    TimerSave->SetEnabled(true);
    TimerGetName->SetEnabled(true);
    TimerClearPorts->SetEnabled(true);
    IsStarted = true;
    In->SetAccepting(true);
    emit StatusText(ListenerProblems());
}

void TCollector::Stop()
{
    // A stop is an order. Receiving ends first: the sockets take nothing new, and what
    // they hold joins what the listeners have queued. All of it is counted. Then the last
    // export, and only then vexal.ini, the export state and the history, all from the
    // same final counts: a datagram counted while the last export waited would otherwise
    // reach the database and the history but not vexal.ini.
    //
    // Flows carry the octets: all of them. Announcements carry none, and a flood of them
    // from the LAN can queue more than the program could handle in minutes: they get a
    // time budget, so the program ends when asked; the devices they name are announced
    // again.
    if (const std::size_t left = In->StopReceiving(StopAnnouncementsNs); left > 0)
        emit StatusText(QStringLiteral("Beim Beenden %1 Korvel-Meldungen nicht mehr verarbeitet").arg(left));
    // Losses up to here are said now: the once-a-second summary will not come again.
    if (const QString drops = DropText(); !drops.isEmpty())
        emit StatusText(drops);
    if (Daten.ExportEnabled && !Exports->RunningLast()) {
        TimerMySQLExport->SetEnabled(false);
        Guard([this] { Exports->RunLast(); });
    }
    // With the export state: what the last run wrote is off the counters now, and what it
    // could not write (the database unreachable, its COMMIT unanswered) is kept for the
    // next start.
    Guard([this] { SaveNow(); });
    Guard([this] { Extra.Save(); });
    if (IsStarted)
        Histories->Finish(Alerts->TakeNewMacs());
    for (const auto& [port, dropped] : In->StopDrops())
        emit StatusText(StopDropText(port, dropped));
}

void TCollector::StartHistoryAndMetrics()
{
    Histories->Apply(Extra);
    TimerHistory->SetEnabled(Histories->History() != nullptr);
    Endpoint->Apply(Extra);
}

void TCollector::ApplyExtraSettings(const TExtraSettings& settings)
{
    const bool historyWas = Extra.HistoryEnabled;
    Extra = settings;
    Guard([this] { Extra.Save(); });
    if (!IsStarted)
        return;
    StartHistoryAndMetrics();
    const int billingDay = Alerts->Limits().BillingDay;
    ConfigureAlerts();
    // Another period or another source of the use: the use is worked out anew. A
    // history that runs on is read at once; one just switched on after its first write
    // (before it, it has no marks, and whole totals would count as this month's use).
    if (billingDay != Alerts->Limits().BillingDay || historyWas != Extra.HistoryEnabled)
        Guard([this, historyWas] {
            Alerts->Limits().Load();
            if (historyWas && Histories->History())
                Alerts->Limits().Refresh(Clock());
        });
}

void TCollector::TimerLimitsTimer()
{
    Histories->RecordIfHourEnded();
    Alerts->Tick([this](std::vector<std::string> seen) { Histories->RememberMacs(std::move(seen)); });
}

void TCollector::ConfigureAlerts()
{
    Alerts->Configure(Extra, Histories->Path());
}

TDeviceLimits& TCollector::DeviceLimits() const
{
    return Alerts->Limits();
}

TCommandRunner& TCollector::CommandRunner() const
{
    return Alerts->Commands();
}

const TNewDeviceAlert& TCollector::NewDeviceAlert() const
{
    return Alerts->NewDevices();
}

void TCollector::RecordHistory()
{
    Histories->Record();
}

TLocalHistory* TCollector::LocalHistory() const
{
    return Histories->History();
}

TMetricsExporter* TCollector::MetricsExporter() const
{
    return Endpoint->Exporter();
}

void TCollector::UserAction(const std::function<void()>& change)
{
    // Every row the action removes or resets hands its totals to the history on its
    // way (TotalsLeaving), so the history's work is the rows changed, not the table;
    // rows changed before a failure have handed theirs on.
    change();
}

TMetricsHealth TCollector::Health() const
{
    TMetricsHealth health;
    health.FlowDatagrams = In->FlowDatagrams;
    health.MacDatagrams = In->MacDatagrams;
    health.Malformed = In->NetworkErrors;
    health.Dropped = {{"queue", FlowListener().QueueDrops() + MacListener().QueueDrops()},
                      {"kernel", FlowListener().KernelDrops() + MacListener().KernelDrops()}};
    health.Refused = {{"router_table_full", Daten.RoutersRefused},
                      {"user_table_full", Daten.UsersRefused},
                      {"ipv6_rows_full", Daten.IPv6RowsRefused},
                      {"sequence_domains_full", Daten.UnfollowedDatagrams},
                      {"flow_octets_out_of_range", Daten.FlowRecordsRefused},
                      {"counter_overflow", Daten.FlowRecordsOverflowing}};
    health.IdleRoutersDropped = Daten.RoutersDropped;
    health.ExportRuns = Exports->Runs();
    health.ExportFailures = Exports->Failures();
    const TCommandRunner& commands = Alerts->Commands();
    health.Commands = {{"started", commands.Started},
                       {"failed", commands.Failed},
                       {"timed_out", commands.TimedOut},
                       {"dropped", commands.Dropped}};
    health.NewDevices = Alerts->NewDevices().NewDevices;
    return health;
}

TCollectorFacts TCollector::Facts() const
{
    auto listener = [](const TUdpListener& l) {
        return TListenerFacts{l.Port(), l.RequestedPort(), l.Bound(), l.QueueDrops(), l.KernelDrops()};
    };
    TCollectorFacts facts;
    facts.Flows = listener(FlowListener());
    facts.Announcements = listener(MacListener());
    facts.RoutersRefused = Daten.RoutersRefused;
    facts.UsersRefused = Daten.UsersRefused;
    facts.UsersDropped = Daten.UsersDropped;
    facts.IPv6RowsRefused = Daten.IPv6RowsRefused;
    facts.UnfollowedDatagrams = Daten.UnfollowedDatagrams;
    facts.CarriedRefusedClients = Daten.CarriedTraffic.RefusedClients();
    facts.CarriedRefusedOctets = Daten.CarriedTraffic.RefusedOctets();
    facts.ExportStateProblem = Exports->StateProblem();
    facts.MissingLocalNetwork = In->ArrivedWithoutLocalNetwork && !HasLocalNetwork(Daten);
    return facts;
}

QString TCollector::ListenerProblems() const
{
    return ::ListenerProblems(Facts());
}

QString TCollector::DropText() const
{
    return ::DropText(Facts());
}

QString TCollector::RefusalText() const
{
    return ::RefusalText(Facts());
}

QString TCollector::NetworkErrorText() const
{
    return ::NetworkErrorText(In->NetworkErrors, In->LastNetworkError);
}

TUdpListener& TCollector::FlowListener() const
{
    return In->FlowListener();
}

TUdpListener& TCollector::MacListener() const
{
    return In->MacListener();
}

void TCollector::NMUDP1DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP, quint16 fromPort)
{
    In->NMUDP1DataReceived(bytes, fromIP, fromPort);
}

void TCollector::NMUDP2DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP)
{
    In->NMUDP2DataReceived(bytes, fromIP);
}

void TCollector::TimerClearPortsTimer()
{
    Daten.ClearPortTraffic();
    // IPv6 addresses not seen for the online time-out leave their devices.
    Daten.ForgetStaleIPv6(Clock());
    // Neighbours known only by IPv6 that came and went give their room back.
    Daten.RemoveIdleIPv6Rows(Clock());
    // A port that could not be bound stays named: it explains why nothing arrives.
    emit StatusText(ListenerProblems());
}

void TCollector::TimerSaveTimer()
{
    // Both contents are taken now, on the store's thread; the writes go on the savers'
    // threads while datagrams are accounted.
    Exports->Save();
    State->SavePeriodically();
}

TDatabaseExport& TCollector::DatabaseExport() const
{
    return Exports->DatabaseExport();
}

TStateSaver& TCollector::ExportStateSaver() const
{
    return Exports->StateSaver();
}

TSaveOutcome TCollector::SaveNow()
{
    Exports->SaveNow();
    return State->SaveNow();
}

TStateSaver& TCollector::StateSaver() const
{
    return State->Saver();
}

TNameImport& TCollector::NameImport() const
{
    return Names->Import();
}

void TCollector::TimerGetNameTimer()
{
    emit NamePeriod();
    Names->Run();
}

void TCollector::TimerMySQLExportTimer()
{
    // The period runs on as a repeating timer's does, so the runs do not drift later by
    // their own length; a run still busy when the period comes round skips that turn.
    emit ExportPeriod();
    Exports->RunPeriodic();
}
