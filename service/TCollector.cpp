#include "TCollector.h"

#include "CollectorFacts.h"
#include "Guarded.h"
#include "StatusTexts.h"
#include "TDaten.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "THistoryKeeper.h"
#include "TLocalHistory.h"
#include "TMessageLog.h"
#include "TMetricsEndpoint.h"
#include "TNameUpdater.h"
#include "TOnlineRule.h"
#include "TSlicedJob.h"
#include "TProblemReport.h"
#include "TStateKeeper.h"
#include "TTimer.h"
#include "TUdpListener.h"
#include "MirrorSteps.h"
#include "TWebEndpoint.h"

TCollector::TCollector(TDaten& daten, quint16 flowPort, quint16 macPort, QObject* parent)
    : QObject(parent), Daten(daten)
{
    setObjectName(QStringLiteral("Collector"));
    Log = new TMessageLog(TMessageLog::DefaultCapacity, this);
    auto clock = [this] { return Clock(); };
    In = new TIngest(daten, flowPort, macPort, clock, this);
    Online = new TOnlineRule(daten);
    State = new TStateKeeper(daten, this);
    Alerts = new TDeviceAlerts(daten, clock, this);
    Names = new TNameUpdater(daten, this);
    Problems = new TProblemReport([this] { return Facts(); }, this);

    auto makeTimer = [this](const char* name, int interval, void (TCollector::*tick)()) {
        return GuardedTimer(this, name, interval, [this, tick] { (this->*tick)(); });
    };
    makeTimer("TimerGetName", GetNameInterval, &TCollector::TimerGetNameTimer);
    makeTimer("TimerSave", SaveInterval, &TCollector::TimerSaveTimer);
    makeTimer("TimerClearPorts", ClearPortsInterval, &TCollector::TimerClearPortsTimer);
    Exports = new TExportCoordinator(daten, clock, [this] { return Extra.CollectorName(); },
                                     *makeTimer("TimerMySQLExport", 1000, &TCollector::TimerMySQLExportTimer), this);
    TTimer* historyTimer =
        GuardedTimer(this, "TimerHistory", TLocalHistory::WriteIntervalMs, [this] { Histories->Record(); });
    Histories = new THistoryKeeper(daten, clock, *historyTimer, this);
    TimerLimits = makeTimer("TimerLimits", TDeviceLimits::CheckIntervalMs, &TCollector::TimerLimitsTimer);
    // The pass in parts, each a short hold of the counting thread; a pass still under way
    // when the timer comes again goes on.
    OnlinePass = new TSlicedJob([this](TSlicedJob::TClock::time_point until) { return Online->Step(until); },
                                [this](const std::function<void()>& body) { Guard(body); }, this);
    TimerOnline = GuardedTimer(this, "TimerOnline", TOnlineRule::IntervalMs, [this] {
        if (OnlinePass->Running())
            return;
        Online->Begin(Clock());
        OnlinePass->Start();
    });

    connect(State, &TStateKeeper::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    connect(Alerts, &TDeviceAlerts::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    // An unexpected error has its box, which the next one replaces: the list keeps each.
    connect(this, &TCollector::Error, Log,
            [this](const QString& text) { Log->Add(QStringLiteral("Fehler: ") + text, Clock()); });
    WireIngest();
    WireHistoryAndMetrics();
    WireExportAndNames();
}

void TCollector::WireIngest()
{
    connect(In, &TIngest::FlowArrived, this, &TCollector::FlowArrived);
    connect(In, &TIngest::MacArrived, this, &TCollector::MacArrived);
    connect(In, &TIngest::FlowMemo, this, &TCollector::FlowMemo);
    connect(In, &TIngest::MacMemo, this, &TCollector::MacMemo);
    connect(In, &TIngest::NetworkErrorSeen, this, &TCollector::NetworkErrorSeen);
    connect(In, &TIngest::Error, this, &TCollector::Error);
    In->AnnouncedMac = [this](const std::string& mac, const std::string& ip, const std::string& device) {
        Alerts->NoteAnnouncedMac(mac, ip, device);
    };
    // The port check says every problem every ten seconds; the messages keep each once,
    // and again when its figures change.
    connect(Problems, &TProblemReport::StatusText, this, &TCollector::StatusText);
    connect(Problems, &TProblemReport::Problem, Log,
            [this](const QString& kind, const QString& text) { Log->Add(text, Clock(), kind); });
    connect(In, &TIngest::ProblemsChanged, Problems, &TProblemReport::Tell);
    for (TUdpListener* listener : {&In->FlowListener(), &In->MacListener()})
        connect(listener, &TUdpListener::DropsChanged, Problems, &TProblemReport::TellSoon);
    connect(In, &TIngest::RefusalsChanged, Problems, &TProblemReport::TellSoon);
}

void TCollector::WireHistoryAndMetrics()
{
    connect(Histories, &THistoryKeeper::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    connect(Histories, &THistoryKeeper::Error, this, &TCollector::Error);
    // The use of the period is what the history booked plus what was counted since:
    // after every write the history part is read again.
    connect(Histories, &THistoryKeeper::Written, this, [this](const TLocalTime& marksTaken) {
        Guard([&] { Alerts->HistoryWritten(marksTaken); });
        Web->HistoryWritten();
    });
    // Totals that leave the table (a replaced or removed row, a reset) go to the
    // history one device at a time.
    Daten.TotalsLeaving = [this](std::size_t row) { Histories->Depart(row); };
    TTimer* retry =
        GuardedTimer(this, "TimerMetricsRetry", TMetricsEndpoint::RetryInterval, [this] { Endpoint->Start(); });
    // The servers of /metrics and the web page's device list share one copy of the
    // users, brought up to date in steps on this thread; the rows of the answers are
    // made off it. (The periodic save keeps its own: a write may take long.)
    const auto webUsers = std::make_shared<TSharedUserMirror>();
    const auto metrics = [this, webUsers]() -> TMetricsEndpoint::TSteps {
        return MirrorSteps<TMetricsSnapshot>(Daten, webUsers, [this](std::shared_ptr<const TUserMirror> users) {
            TMetricsSnapshot parts;
            parts.Health = Health();
            parts.Routers = MetricsRouters(Daten);
            parts.Limits = MetricsLimits(Alerts->Limits());
            return [users = std::move(users), parts = std::move(parts)]() mutable {
                parts.Devices = MetricsDevices(*users);
                return std::move(parts);
            };
        });
    };
    Endpoint = new TMetricsEndpoint(metrics, *retry, this);
    connect(Endpoint, &TMetricsEndpoint::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    TWebEndpoint::TSources web{[this] { return Histories->Path(); },
                               [this]() -> TDeviceLimits& { return Alerts->Limits(); }, [this] { return Clock(); },
                               metrics, webUsers};
    Web = new TWebEndpoint(Daten, std::move(web),
                           *GuardedTimer(this, "TimerWebRetry", TWebEndpoint::RetryInterval, [this] { Web->Start(); }),
                           this);
    connect(Web, &TWebEndpoint::StatusText, this, qOverload<const QString&>(&TCollector::Say));
}

void TCollector::WireExportAndNames()
{
    connect(Exports, &TExportCoordinator::PeriodChanged, this, &TCollector::ExportPeriodChanged);
    connect(Exports, &TExportCoordinator::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    connect(Exports, &TExportCoordinator::Error, this, &TCollector::Error);
    connect(Exports, &TExportCoordinator::Running, this, &TCollector::ExportRunning);
    connect(Exports, &TExportCoordinator::Finished, this, &TCollector::ExportFinished);
    connect(Exports, &TExportCoordinator::ProblemsChanged, Problems, &TProblemReport::Tell);
    connect(Names, &TNameUpdater::Running, this, &TCollector::NameImportRunning);
    connect(Names, &TNameUpdater::Imported, this, &TCollector::NamesImported);
    connect(Names, &TNameUpdater::StatusText, this, qOverload<const QString&>(&TCollector::Say));
    connect(Names, &TNameUpdater::Error, this, &TCollector::Error);
}

// The store outlives the collector: rows that leave it from now on have no history to
// go to. The components, the history's worker among them, end with their parent.
TCollector::~TCollector()
{
    Daten.TotalsLeaving = nullptr;
    // The page's server ends before the components its answers read.
    Web->Stop();
    OnlinePass->Cancel();
    delete Online;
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

TTimer& TCollector::Timer(const QString& name) const
{
    return *findChild<TTimer*>(name, Qt::FindDirectChildrenOnly);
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
    Alerts->Configure(Extra, Histories->Path());
    Alerts->Load(Histories->Path());
    TimerLimits->SetEnabled(true);
    Exports->StartPeriod();
    for (const char* name : {"TimerSave", "TimerGetName", "TimerClearPorts"})
        Timer(QLatin1String(name)).SetEnabled(true);
    // The status as the state file left it may be hours old.
    Guard([this] { Online->Apply(Clock()); });
    TimerOnline->SetEnabled(true);
    IsStarted = true;
    In->SetAccepting(true);
    Problems->Tell();
}

void TCollector::Stop()
{
    // A stop is an order. Receiving ends first, and everything received is counted (the
    // announcements, which carry no octets, within a time budget: a flood from the LAN
    // must not keep the program from ending). Then the last export, and only then
    // vexal.ini, the export state and the history, all from the same final counts: a
    // datagram counted while the last export waited would otherwise reach the database
    // and the history but not vexal.ini.
    if (const std::size_t left = In->StopReceiving(TIngest::StopAnnouncementsNs); left > 0)
        Say(QStringLiteral("Beim Beenden %1 Korvel-Meldungen nicht mehr verarbeitet").arg(left));
    // The page's answers would wait for this thread, which is busy from here on.
    Web->Stop();
    // Losses up to here are said now: the once-a-second summary will not come again.
    if (const QString drops = ::DropText(Facts()); !drops.isEmpty())
        Say(drops, QLatin1String(DropsKind));
    // The last export, the state file and the history take the status as it is now, not
    // as of the last pass.
    Guard([this] { Online->Apply(Clock()); });
    if (Daten.ExportEnabled && !Exports->RunningLast())
        Guard([this] { Exports->RunLast(); });
    // What the last run could not write (no database, no answer to its COMMIT) is kept
    // in the export state for the next start.
    Guard([this] { SaveNow(); });
    Guard([this] { Extra.Save(); });
    if (IsStarted)
        Histories->Finish(Alerts->TakeNewMacs());
    for (const auto& [port, dropped] : In->StopDrops())
        Say(StopDropText(port, dropped));
}

void TCollector::Say(const QString& text)
{
    Log->Add(text, Clock());
    emit StatusText(text);
}

void TCollector::Say(const QString& text, const QString& kind)
{
    Log->Add(text, Clock(), kind);
    emit StatusText(text);
}

void TCollector::StartHistoryAndMetrics()
{
    Histories->Apply(Extra);
    Endpoint->Apply(Extra);
    Web->Apply(Extra);
}

void TCollector::ApplyExtraSettings(const TExtraSettings& settings)
{
    const bool historyWas = Extra.HistoryEnabled;
    Extra = settings;
    Guard([this] { Extra.Save(); });
    if (!IsStarted)
        return;
    StartHistoryAndMetrics();
    Guard([&] { Alerts->Reconfigure(Extra, Histories->Path(), historyWas, Histories->History() != nullptr); });
}

void TCollector::TimerLimitsTimer()
{
    Histories->RecordIfHourEnded();
    Alerts->Tick([this](std::vector<std::string> seen) { Histories->RememberMacs(std::move(seen)); });
}

TMetricsHealth TCollector::Health() const
{
    return CollectorHealth(Daten, *In, *Exports, *Alerts);
}

TCollectorFacts TCollector::Facts() const
{
    TCollectorFacts facts = CollectorFacts(Daten, *In, *Exports);
    facts.Windowless = Windowless;
    return facts;
}

void TCollector::TimerClearPortsTimer()
{
    Daten.ClearPortTraffic();
    Online->ForgetAbsent(Clock());
    // A port that could not be bound stays named: it explains why nothing arrives.
    Problems->Tell();
}

void TCollector::TimerSaveTimer()
{
    // Both contents are taken now, on the store's thread; the writes go on the savers'
    // threads while datagrams are accounted.
    Exports->Save();
    State->SavePeriodically();
}

TSaveOutcome TCollector::SaveNow()
{
    Exports->SaveNow();
    return State->SaveNow();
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
