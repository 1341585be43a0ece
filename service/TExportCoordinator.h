#pragma once

#include "LocalTime.h"
#include "TAtomicFile.h"
#include "TTrafficRow.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDaten;
class TDatabaseExport;
class TExportStateText;
class TOrderedFileWriter;
class TStateSaver;
class TStoreSteps;
class TTimer;
struct TExportJob;
struct TExportResult;

// The database export as the collector runs it, and the file that keeps what the
// database has not received (vexal-export.dat). The periodic run and the last one at
// the stop are the same Run, and every run ends in Settle: what the database holds
// comes off the counters, the run is counted, and the status line hears the same text.
//
// The export state file and vexal.ini are written apart and need not be of the same
// moment (TExportStateFile says why). What matters is that the export state never
// falls behind the database unawares: a run writes it, naming itself, before it sends
// its traffic, and it is written again once the result is applied. A crash between
// the two leaves a file whose named run the next start looks up. The writes come from
// the saver's thread and the export's, in the order their contents were taken
// (TOrderedFileWriter).
//
// What a run and a save do on the store's thread goes in bounded steps with the
// counting in between (TStoreSteps): the job (TExportJobBuilder), the text of the
// export state (TExportStateText, finished on the saver's or the export's thread) and
// the settle. One at a time, so a text never spans a settle: a save under way gives
// way to a run or a settle and follows it; the stop finishes a settle and does the
// rest at once.
class TExportCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr int LastExportMs = 5000;
    // A take that the store keeps moving under it (rows removed, clients folded) is
    // started over this often, then done in one go.
    static constexpr int MaxStaleTakes = 3;

    // `period` is the export timer, whose ticks run RunPeriodic.
    TExportCoordinator(TDaten& daten, std::function<TLocalTime()> clock, std::function<std::string()> collectorName,
                       TTimer& period, QObject* parent = nullptr);
    ~TExportCoordinator() override;

    TDatabaseExport& DatabaseExport() const { return *Export; }
    TStateSaver& StateSaver() const { return *Saver; }

    // Reads the export state file after vexal.ini; a damaged one is kept aside and named.
    void Load();
    // After Load: a save whose file changed meanwhile is followed by another one.
    void SetActive(bool active) { Active = active; }

    // Runs the timer at the stored period (ExportInterval), said by PeriodChanged.
    void StartPeriod();
    // The period as the timer runs it, in ms.
    int PeriodMs() const;
    // The periodic run: starts one unless one is under way (then false). The counters
    // keep counting while it runs on the export's thread.
    bool RunPeriodic();
    // One last run on the way out, after a run under way, bounded by LastExportMs; the
    // period ends with it.
    void RunLast();
    bool RunningLast() const { return InLastRun; }

    // Writes the export state file on the saver's thread; a save under way is followed
    // by one more with the state of then.
    void Save();
    // The same now, after a save under way (at the stop).
    TSaveOutcome SaveNow();

    // A damaged export state file found at the start: said until a run has brought
    // the database up to date again.
    const QString& StateProblem() const { return Problem; }
    std::uint64_t Runs() const { return RunCount; }
    std::uint64_t Failures() const { return FailureCount; }

signals:
    void PeriodChanged(int ms);
    void StatusText(const QString& text);
    // StateProblem changed.
    void ProblemsChanged();
    void Running(bool running);
    void Finished();
    // Something unexpected in a run's result handling (the window's error report).
    void Error(const QString& text);

private:
    enum class TWork { None, Save, Run, Settle };

    // Takes the run's job in steps, then its export state, then starts it.
    void TakeRun();
    // Gives a run its collector name and id, and has it write the export state naming
    // it before it sends its traffic; then starts it. `steps` false: all at once.
    void Prepare(TExportJob job, bool steps, bool last);
    void Start(std::shared_ptr<const TExportJob> job, bool last);
    // Every run ends here. `last` runs have no one to report to later: a failure says
    // that the traffic waits for the next start; they settle at once.
    void Settle(std::shared_ptr<const TExportResult> result, bool last);
    // The end of a periodic run (or of its taking, when it could not start).
    void RunEnded();
    // Frees a run's job and result off the store's thread.
    static void DropElsewhere(std::shared_ptr<const void> job, std::shared_ptr<const void> result);
    // Takes the export state text in steps, then hands it on.
    void TakeStateText(std::function<void(std::shared_ptr<TExportStateText>)> done);
    // A save whose text is being taken gives way; it follows when the work is done.
    void YieldSave();
    // The store's work under way done now (a run being taken is started, a settle
    // finished): what comes next needs the counters settled.
    void QuietSteps();
    // The export state text finished with the unsettled runs: the export's and the run
    // under way. Where they are kept, not copies: a run may hold a row for each of
    // 262,144 users; the caller keeps them alive.
    static std::string FinishText(TExportStateText& text, const std::vector<TUnsettledRun>& pending,
                                  const TExportJob* inFlight);
    void ReportSave(TSaveOutcome outcome);
    // Runs body; anything it throws comes out as Error: it runs from the event loop.
    void Guard(const std::function<void()>& body);

    TDaten& Daten;
    std::function<TLocalTime()> Clock;
    std::function<std::string()> CollectorName;
    TTimer& Period;
    TDatabaseExport* Export = nullptr;
    TStateSaver* Saver = nullptr;
    std::shared_ptr<TOrderedFileWriter> Writer;
    TStoreSteps* Steps = nullptr;
    TWork Doing = TWork::None;
    // The run under way, with its rows as taken, until its result is applied; shared
    // with the export's thread, not copied.
    std::shared_ptr<const TExportJob> InFlight;
    // The result being settled, and how far.
    std::shared_ptr<const TExportResult> Settling;
    std::size_t SettledRows = 0;
    bool SettleFailed = false;
    bool Active = false;
    bool InLastRun = false;
    // Whether the last run has been settled (its answer may come after the wait).
    std::shared_ptr<bool> LastSettled;
    bool SaveAgain = false;
    TSaveOutcome LastSaveOutcome = TSaveOutcome::Replaced;
    QString Problem;
    std::uint64_t RunCount = 0;
    std::uint64_t FailureCount = 0;
};
