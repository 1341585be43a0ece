#include "TExportCoordinator.h"

#include "ExportJob.h"
#include "Guarded.h"
#include "StoreText.h"
#include "TDatabaseExport.h"
#include "TDaten.h"
#include "TExportJobBuilder.h"
#include "TExportStateFile.h"
#include "TExportStateText.h"
#include "TOrderedFileWriter.h"
#include "TStateSaver.h"
#include "StepBudget.h"
#include "TStoreSteps.h"
#include "TTimer.h"

#include <QDeadlineTimer>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <utility>

TExportCoordinator::TExportCoordinator(TDaten& daten, std::function<TLocalTime()> clock,
                                       std::function<std::string()> collectorName, TTimer& period, QObject* parent)
    : QObject(parent), Daten(daten), Clock(std::move(clock)), CollectorName(std::move(collectorName)), Period(period)
{
    Export = new TDatabaseExport(this);
    Saver = new TStateSaver(this);
    Steps = new TStoreSteps(this);
    Writer = std::make_shared<TOrderedFileWriter>(TExportStateFile::DefaultPath);
    connect(Saver, &TStateSaver::Saved, this, &TExportCoordinator::ReportSave);
}

TExportCoordinator::~TExportCoordinator() = default;

void TExportCoordinator::Guard(const std::function<void()>& body)
{
    Guarded(body, [this](const QString& text) { emit Error(text); });
}

void TExportCoordinator::StartPeriod()
{
    // In milliseconds, kept within what a timer holds.
    const std::int64_t ms = std::int64_t{Daten.ExportInterval} * 1000;
    Period.SetInterval(static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)));
    emit PeriodChanged(Period.Interval());
    Period.SetEnabled(true);
}

int TExportCoordinator::PeriodMs() const
{
    return Period.Interval();
}

void TExportCoordinator::Load()
{
    std::vector<TUnsettledRun> runs;
    std::string error;
    const std::string path = TExportStateFile::DefaultPath;
    switch (TExportStateFile::Load(Daten, runs, error, path)) {
    case TExportStateFile::TLoad::Missing:
        return;
    case TExportStateFile::TLoad::Loaded:
        // The first run settles them as the next run of the last session would have.
        Export->Resume(std::move(runs));
        return;
    case TExportStateFile::TLoad::Damaged:
        break;
    }
    // Kept aside for a look, and not written over by the next save.
    const std::string aside = TExportStateFile::SetAside(path);
    const bool kept = !aside.empty();
    Problem = QStringLiteral("%1 ist beschädigt (%2)%3: noch nicht exportierter Intervall-Traffic "
                             "verworfen, die Zählerstände aus vexal.ini sind geladen.")
                  .arg(QLatin1String(TExportStateFile::DefaultPath), FromStoreText(error),
                       kept ? QStringLiteral(", beiseitegelegt als %1").arg(QString::fromStdString(aside)) : QString());
}

bool TExportCoordinator::RunPeriodic()
{
    if (Export->Busy() || InLastRun || Doing == TWork::Run || Doing == TWork::Settle)
        return false;
    emit Running(true);
    if (!Daten.ExportEnabled) {
        RunEnded();
        return true;
    }
    YieldSave();
    TakeRun();
    return true;
}

void TExportCoordinator::RunEnded()
{
    emit Running(false);
    emit Finished();
    // A save that gave way follows now.
    if (SaveAgain && Active)
        Save();
}

void TExportCoordinator::TakeRun()
{
    Doing = TWork::Run;
    struct TTake {
        std::unique_ptr<TExportJobBuilder> Builder;
        int Stale = 0;
        std::optional<QString> Failure;
    };
    const TLocalTime now = Clock();
    auto take = std::make_shared<TTake>();
    take->Builder = std::make_unique<TExportJobBuilder>(Daten, now);
    Steps->Run(
        [this, take, now] {
            try {
                const auto step = take->Stale >= MaxStaleTakes
                                      ? take->Builder->Step(SIZE_MAX)
                                      : TakeWithinBudget([&](std::size_t rows) { return take->Builder->Step(rows); });
                switch (step) {
                case TExportJobBuilder::TStep::More: return false;
                case TExportJobBuilder::TStep::Done: return true;
                case TExportJobBuilder::TStep::Stale:
                    ++take->Stale;
                    take->Builder = std::make_unique<TExportJobBuilder>(Daten, now);
                    return false;
                }
            } catch (const std::exception& error) {
                take->Failure = QString::fromUtf8(error.what());
            }
            return true;
        },
        [this, take] {
            if (take->Failure) {
                Doing = TWork::None;
                emit StatusText(QStringLiteral("mySQL Export: %1").arg(*take->Failure));
                RunEnded();
                return;
            }
            Prepare(std::move(*take->Builder).Take(), true, false);
        });
}

void TExportCoordinator::Prepare(TExportJob job, bool steps, bool last)
{
    job.Collector = CollectorName();
    InFlight = {};
    if (job.Traffic.empty()) {
        Start(std::make_shared<const TExportJob>(std::move(job)), last);
        return;
    }
    job.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // The text of the export state naming this run: its user and carried lines taken
    // here, the rest written on the export's thread from the job it runs.
    struct TRunState {
        std::shared_ptr<TExportStateText> Text;
        std::shared_ptr<const std::vector<TUnsettledRun>> Pending;
        std::uint64_t Generation = 0;
    };
    auto state = std::make_shared<TRunState>();
    state->Pending = Export->SharedUnsettled();
    job.BeforeTraffic = [writer = Writer, state](const TExportJob& ran) {
        writer->Write(state->Generation, FinishText(*state->Text, *state->Pending, &ran));
    };
    auto shared = std::make_shared<const TExportJob>(std::move(job));
    InFlight = shared;
    auto start = [this, state, shared, last](std::shared_ptr<TExportStateText> text) {
        state->Text = std::move(text);
        state->Generation = Writer->NextGeneration();
        Start(shared, last);
    };
    if (steps) {
        TakeStateText(start);
        return;
    }
    auto text = std::make_shared<TExportStateText>(Daten);
    text->Step(SIZE_MAX);
    start(text);
}

void TExportCoordinator::Start(std::shared_ptr<const TExportJob> job, bool last)
{
    Doing = TWork::None;
    if (last) {
        // Settled at once: the program ends after it.
        Export->Start(
            std::move(job),
            [this, settled = LastSettled](const std::shared_ptr<const TExportJob>&,
                                          const std::shared_ptr<const TExportResult>& result) {
                *settled = true;
                Guard([&] { Settle(result, true); });
            },
            true);
        return;
    }
    // The rows go to the server on the export's own thread; the collector keeps counting.
    Export->Start(std::move(job),
                  [this](const std::shared_ptr<const TExportJob>&, const std::shared_ptr<const TExportResult>& result) {
                      Guard([&] { Settle(result, false); });
                  });
    // A save that gave way to the taking of the run follows, naming it.
    if (SaveAgain && Active)
        Save();
}

void TExportCoordinator::RunLast()
{
    // The state file does not hold the interval octets: without one last run they
    // would wait for the next start. A run under way ends first, so nothing goes twice;
    // the whole wait is bounded, the program must end.
    InLastRun = true;
    Period.SetEnabled(false);
    QuietSteps();
    const QDeadlineTimer deadline(LastExportMs);
    // The answer may come after the wait has given up, when this frame is gone.
    auto settled = std::make_shared<bool>(false);
    LastSettled = settled;
    QString failure = QStringLiteral("keine Antwort innerhalb von %1 s").arg(LastExportMs / 1000);
    const bool idle = Export->WaitUntilIdle(deadline);
    // The run under way may have ended meanwhile: its settle is done before the last
    // run takes the counters.
    QuietSteps();
    if (idle) {
        try {
            Prepare(BuildExportJob(Daten, Clock()), false, true);
            Export->WaitUntilIdle(deadline);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    InLastRun = false;
    if (!*settled)
        emit StatusText(QStringLiteral("Letzter mySQL Export beim Beenden nicht möglich: %1").arg(failure));
}

void TExportCoordinator::QuietSteps()
{
    // A save being taken is taken again later; a run being taken is finished and
    // started, a settle finished, each at once.
    YieldSave();
    Steps->Finish();
    YieldSave();
}

void TExportCoordinator::YieldSave()
{
    if (Doing != TWork::Save)
        return;
    Steps->Cancel();
    Doing = TWork::None;
    SaveAgain = true;
}

void TExportCoordinator::Settle(std::shared_ptr<const TExportResult> result, bool last)
{
    ++RunCount;
    if (!result->Complete)
        ++FailureCount;
    if (result->Complete && !Problem.isEmpty()) {
        Problem.clear();
        emit ProblemsChanged();
    }
    // Interval counters go down by what the database holds now, as soon as the traffic
    // transaction has committed, whatever failed after it; a slice at a time, each row
    // by the octets it recorded, so the counting in between stays.
    Settling = std::move(result);
    SettledRows = 0;
    SettleFailed = false;
    auto step = [this, last] {
        const std::span<const TTrafficRow> rows(Settling->Exported);
        enum class TSettled { More, Done };
        const auto settle = [&](std::size_t slice) {
            const std::size_t count = std::min(rows.size() - SettledRows, slice);
            SettleFailed = true;
            Guard([&] {
                TakeExportedTraffic(Daten, rows.subspan(SettledRows, count));
                SettleFailed = false;
            });
            SettledRows += count;
            return SettleFailed || SettledRows == rows.size() ? TSettled::Done : TSettled::More;
        };
        return (last ? settle(SIZE_MAX) : TakeWithinBudget(settle)) == TSettled::Done;
    };
    auto done = [this, last] {
        Doing = TWork::None;
        const std::shared_ptr<const TExportResult> settled = std::exchange(Settling, {});
        // Their rows (a row for each of up to 262,144 users, twice) are freed elsewhere.
        DropElsewhere(std::exchange(InFlight, {}), settled);
        // A settle that failed on the way (said as Error) has no status text.
        QString text = SettleFailed ? QString() : settled->StatusText();
        if (last && !settled->Complete && !SettleFailed)
            text = QStringLiteral("Letzter mySQL Export beim Beenden nicht möglich: %1")
                       .arg(settled->Connected ? settled->Error
                                               : QStringLiteral("mySQL Datenbank konnte nicht erreicht werden!"));
        // The window and the headless log each pass it on to the log once.
        if (!text.isEmpty())
            emit StatusText(text);
        if (last)
            return;
        // What the database holds now is off the counters: the file says so at once.
        Guard([this] { Save(); });
        RunEnded();
    };
    YieldSave();
    Doing = TWork::Settle;
    if (last) {
        step();
        done();
        return;
    }
    Steps->Run(step, done);
}

void TExportCoordinator::DropElsewhere(std::shared_ptr<const void> job, std::shared_ptr<const void> result)
{
    // Whoever lets go last frees them: here that is a thread of the pool, unless the
    // export's thread still holds them (then that one does).
    QThreadPool::globalInstance()->start([job = std::move(job), result = std::move(result)]() mutable {
        job.reset();
        result.reset();
    });
}

std::string TExportCoordinator::FinishText(TExportStateText& text, const std::vector<TUnsettledRun>& pending,
                                           const TExportJob* inFlight)
{
    std::vector<TExportStateText::TRun> runs;
    for (const TUnsettledRun& run : pending)
        runs.push_back({run.Id, &run.Rows});
    if (inFlight)
        runs.push_back({inFlight->RunId, &inFlight->Traffic});
    return std::move(text).Finish(runs);
}

void TExportCoordinator::TakeStateText(std::function<void(std::shared_ptr<TExportStateText>)> done)
{
    struct TTake {
        std::shared_ptr<TExportStateText> Text;
        int Stale = 0;
    };
    auto take = std::make_shared<TTake>();
    take->Text = std::make_shared<TExportStateText>(Daten);
    Steps->Run(
        [this, take] {
            const auto step = take->Stale >= MaxStaleTakes
                                  ? take->Text->Step(SIZE_MAX)
                                  : TakeWithinBudget([&](std::size_t rows) { return take->Text->Step(rows); });
            switch (step) {
            case TExportStateText::TStep::More: return false;
            case TExportStateText::TStep::Done: return true;
            case TExportStateText::TStep::Stale: break;
            }
            ++take->Stale;
            take->Text = std::make_shared<TExportStateText>(Daten);
            return false;
        },
        [take, done = std::move(done)] { done(take->Text); });
}

void TExportCoordinator::Save()
{
    if (Saver->Busy() || Steps->Busy()) {
        SaveAgain = true;
        return;
    }
    SaveAgain = false;
    Doing = TWork::Save;
    TakeStateText([this](std::shared_ptr<TExportStateText> text) {
        Doing = TWork::None;
        const std::uint64_t generation = Writer->NextGeneration();
        Saver->Start([writer = Writer, generation, text, pending = Export->SharedUnsettled(), inFlight = InFlight] {
            return writer->Write(generation, FinishText(*text, *pending, inFlight.get()));
        });
    });
}

TSaveOutcome TExportCoordinator::SaveNow()
{
    // A settle under way ends first: a text must not hold half of it. A run being
    // taken goes on: it has not touched the counters.
    YieldSave();
    if (Doing == TWork::Settle)
        Steps->Finish();
    YieldSave();
    // No further save may start from the report of the one under way.
    SaveAgain = false;
    Saver->Wait();
    TExportStateText text(Daten);
    text.Step(SIZE_MAX);
    const TSaveOutcome outcome =
        Writer->Write(Writer->NextGeneration(), FinishText(text, Export->Unsettled(), InFlight.get()));
    ReportSave(outcome);
    return outcome;
}

void TExportCoordinator::ReportSave(TSaveOutcome outcome)
{
    if (outcome != LastSaveOutcome && outcome == TSaveOutcome::Failed)
        emit StatusText(QStringLiteral("%1 konnte nicht gespeichert werden").arg(QLatin1String(TExportStateFile::DefaultPath)));
    if (const std::string aside = Writer->TakeSetAside(); !aside.empty())
        emit StatusText(QStringLiteral("%1 war keine Datei (ein Verweis oder Ordner): beiseitegelegt als %2")
                            .arg(QLatin1String(TExportStateFile::DefaultPath), FromStoreText(aside)));
    LastSaveOutcome = outcome;
    // The state changed while the last one was written: the newer one follows.
    if (SaveAgain && Active)
        Save();
}
