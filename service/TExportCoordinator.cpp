#include "TExportCoordinator.h"

#include "ExportJob.h"
#include "Guarded.h"
#include "StoreText.h"
#include "TDatabaseExport.h"
#include "TDaten.h"
#include "TExportStateFile.h"
#include "TOrderedFileWriter.h"
#include "TStateSaver.h"
#include "TTimer.h"

#include <QDeadlineTimer>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <optional>

TExportCoordinator::TExportCoordinator(TDaten& daten, std::function<TLocalTime()> clock,
                                       std::function<std::string()> collectorName, TTimer& period, QObject* parent)
    : QObject(parent), Daten(daten), Clock(std::move(clock)), CollectorName(std::move(collectorName)), Period(period)
{
    Export = new TDatabaseExport(this);
    Saver = new TStateSaver(this);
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
    if (Export->Busy() || InLastRun)
        return false;
    emit Running(true);
    auto finish = [this] {
        emit Running(false);
        emit Finished();
    };
    if (!Daten.ExportEnabled) {
        finish();
        return true;
    }
    TExportJob job;
    try {
        job = BuildExportJob(Daten, Clock());
        Prepare(job);
    } catch (const std::exception& error) {
        emit StatusText(QStringLiteral("mySQL Export: %1").arg(QString::fromUtf8(error.what())));
        finish();
        return true;
    }
    // The rows go to the server on the export's own thread; the collector keeps counting.
    Export->Start(std::move(job), [this, finish](const TExportJob&, const TExportResult& result) {
        Guard([&] { Settle(result, false); });
        // What the database holds now is off the counters: the file says so at once.
        Guard([this] { Save(); });
        finish();
    });
    return true;
}

void TExportCoordinator::RunLast()
{
    // The state file does not hold the interval octets: without one last run they
    // would wait for the next start. A run under way ends first, so nothing goes twice;
    // the whole wait is bounded, the program must end.
    InLastRun = true;
    Period.SetEnabled(false);
    const QDeadlineTimer deadline(LastExportMs);
    // The answer may come after the wait has given up, when this frame is gone.
    auto settled = std::make_shared<bool>(false);
    QString failure = QStringLiteral("keine Antwort innerhalb von %1 s").arg(LastExportMs / 1000);
    if (Export->WaitUntilIdle(deadline)) {
        try {
            TExportJob last = BuildExportJob(Daten, Clock());
            Prepare(last);
            Export->Start(
                std::move(last),
                [this, settled](const TExportJob&, const TExportResult& result) {
                    *settled = true;
                    Guard([&] { Settle(result, true); });
                },
                true);
            Export->WaitUntilIdle(deadline);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    InLastRun = false;
    if (!*settled)
        emit StatusText(QStringLiteral("Letzter mySQL Export beim Beenden nicht möglich: %1").arg(failure));
}

void TExportCoordinator::Settle(const TExportResult& result, bool last)
{
    ++RunCount;
    if (!result.Complete)
        ++FailureCount;
    InFlight = {};
    // Interval counters go down by what the database holds now, as soon as the traffic
    // transaction has committed, whatever failed after it.
    TakeExportedTraffic(Daten, result.Exported);
    if (result.Complete && !Problem.isEmpty()) {
        Problem.clear();
        emit ProblemsChanged();
    }
    QString text = result.StatusText();
    if (last && !result.Complete)
        text = QStringLiteral("Letzter mySQL Export beim Beenden nicht möglich: %1")
                   .arg(result.Connected ? result.Error : QStringLiteral("mySQL Datenbank konnte nicht erreicht werden!"));
    // The window and the headless log each pass it on to the log once.
    if (!text.isEmpty())
        emit StatusText(text);
}

std::vector<const TUnsettledRun*> TExportCoordinator::UnsettledRuns() const
{
    // Where they are kept, not copies: a run may hold a row for each of 262,144 users.
    std::vector<const TUnsettledRun*> runs;
    for (const TUnsettledRun& run : Export->Unsettled())
        runs.push_back(&run);
    if (!InFlight.Empty())
        runs.push_back(&InFlight);
    return runs;
}

void TExportCoordinator::Prepare(TExportJob& job)
{
    job.Collector = CollectorName();
    InFlight = {};
    if (job.Traffic.empty())
        return;
    job.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    InFlight = {job.RunId, job.Traffic};
    const std::uint64_t generation = Writer->NextGeneration();
    auto content = std::make_shared<const std::string>(TExportStateFile::FormatKeptRuns(Daten, UnsettledRuns()));
    job.BeforeTraffic = [writer = Writer, generation, content] { writer->Write(generation, *content); };
}

void TExportCoordinator::Save()
{
    if (Saver->Busy()) {
        SaveAgain = true;
        return;
    }
    SaveAgain = false;
    const std::uint64_t generation = Writer->NextGeneration();
    Saver->Start([writer = Writer, generation, content = TExportStateFile::FormatKeptRuns(Daten, UnsettledRuns())] {
        return writer->Write(generation, content);
    });
}

TSaveOutcome TExportCoordinator::SaveNow()
{
    // No further save may start from the report of the one under way.
    SaveAgain = false;
    Saver->Wait();
    const TSaveOutcome outcome =
        Writer->Write(Writer->NextGeneration(), TExportStateFile::FormatKeptRuns(Daten, UnsettledRuns()));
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
