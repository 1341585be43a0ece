/*
 * Saves the settings and users to the state file. A periodic save copies the users into a mirror
 * in steps, each queued behind a 0 ms timer, then hands the mirror and a copy of the settings to
 * the saver to write. A save now waits for that writer, drops an unfinished copy and saves the
 * store directly. A failed or in-place outcome is emitted once per change.
 */
#include "TStateKeeper.h"

#include "TDaten.h"
#include "TStateFile.h"
#include "TStateSaver.h"

#include <QTimer>

TStateKeeper::TStateKeeper(TDaten& daten, QObject* parent) : QObject(parent), Daten(daten)
{
    Worker = new TStateSaver(this);
    connect(Worker, &TStateSaver::Saved, this, &TStateKeeper::Report);
}

TStateKeeper::~TStateKeeper()
{
    // The saver, a child, would be deleted after the copy it reads.
    delete Worker;
}

void TStateKeeper::SavePeriodically()
{
    if (Saving())
        return;
    Copying = true;
    CopyStep(++Generation);
}

bool TStateKeeper::Saving() const
{
    return Copying || Worker->Busy();
}

void TStateKeeper::CopyStep(unsigned generation)
{
    // A step queued before a save now bumped Generation finds a mismatch and does nothing.
    if (!Copying || generation != Generation)
        return;
    if (!Users.Step(Daten, StepRows, TUserMirror::StepTime)) {
        QTimer::singleShot(0, this, [this, generation] { CopyStep(generation); });
        return;
    }
    Copying = false;
    // The settings are a few lines: copied whole. Routers are not saved.
    TFileSystem* fileSystem = Worker->FileSystem;
    // The init-capture copies the settings by value; the mirror is captured by reference, and
    // SavePeriodically starts no new copy while the saver is busy.
    Worker->Start([this, fileSystem, settings = static_cast<const TDatenSettings&>(Daten)] {
        return SaveFileAtomically(TStateFile::DefaultPath, TStateFile::Format(settings, Users), *fileSystem);
    });
}

TSaveOutcome TStateKeeper::SaveNow()
{
    Worker->Wait();
    if (Copying) {
        Copying = false;
        ++Generation;
        Users.Restart();
    }
    return Daten.SaveState();
}

void TStateKeeper::Report(TSaveOutcome outcome)
{
    // LastOutcome starts as Replaced, so the first failure is reported and a repeat of the same
    // outcome is not.
    if (outcome != LastOutcome && outcome == TSaveOutcome::Failed)
        emit StatusText(QStringLiteral("vexal.ini konnte nicht gespeichert werden"));
    if (outcome != LastOutcome && outcome == TSaveOutcome::RewrittenInPlace)
        emit StatusText(QStringLiteral("vexal.ini nicht sicher gespeichert: direkt überschrieben"));
    LastOutcome = outcome;
}
