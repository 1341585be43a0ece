#pragma once

#include "TAtomicFile.h"

#include <QObject>
#include <QString>

class TDaten;
class TStateSaver;

// vexal.ini as the collector keeps it: the periodic save, whose content is taken on the
// store's thread and written (with its fsync) on the saver's, and the save now, after a
// periodic one under way. A save that starts to fail, or that could only overwrite the
// file in place, is said once, not every period while it stays so.
class TStateKeeper : public QObject {
    Q_OBJECT
public:
    explicit TStateKeeper(TDaten& daten, QObject* parent = nullptr);

    TStateSaver& Saver() const { return *Worker; }
    // The period came round: a save still under way skips this turn, never two writes
    // of the file at once.
    void SavePeriodically();
    TSaveOutcome SaveNow();

signals:
    void StatusText(const QString& text);

private:
    void Report(TSaveOutcome outcome);

    TDaten& Daten;
    TStateSaver* Worker = nullptr;
    TSaveOutcome LastOutcome = TSaveOutcome::Replaced;
};
