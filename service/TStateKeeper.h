#pragma once

#include "TAtomicFile.h"
#include "TUserMirror.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <limits>

class TDaten;
class TStateSaver;

// vexal.ini as the collector keeps it: the periodic save and the save now, after a
// periodic one under way. The periodic save brings a copy of the users up to date on the
// store's thread in short steps, with the event loop (and the counting) running between
// them, and formats and writes the file (with its fsync) on the saver's thread from that
// copy, which no step touches meanwhile. The save now writes the store as it stands, at
// once. A save that starts to fail, or that could only overwrite the file in place, is
// said once, not every period while it stays so.
class TStateKeeper : public QObject {
    Q_OBJECT
public:
    explicit TStateKeeper(TDaten& daten, QObject* parent = nullptr);
    // Waits for a write under way: it reads the copy of the users.
    ~TStateKeeper() override;

    TStateSaver& Saver() const { return *Worker; }
    // The period came round: a save still under way skips this turn, never two writes
    // of the file at once.
    void SavePeriodically();
    // A periodic save is being copied or written.
    bool Saving() const;
    // Waits for a write under way, drops a copy under way (what it took may be older
    // than this save) and writes the store's state now.
    TSaveOutcome SaveNow();

    // Tests make the steps short, to change the store between them.
    std::size_t StepRows = std::numeric_limits<std::size_t>::max();

signals:
    void StatusText(const QString& text);

private:
    void Report(TSaveOutcome outcome);
    // One step of the copy; the last one hands the copy to the saver.
    void CopyStep(unsigned generation);

    TDaten& Daten;
    TStateSaver* Worker = nullptr;
    TUserMirror Users;
    // A copy under way, and which: a save now ends it, and its steps still queued do nothing.
    bool Copying = false;
    unsigned Generation = 0;
    TSaveOutcome LastOutcome = TSaveOutcome::Replaced;
};
