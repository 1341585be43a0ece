#include "TStateKeeper.h"

#include "TDaten.h"
#include "TStateFile.h"
#include "TStateSaver.h"

TStateKeeper::TStateKeeper(TDaten& daten, QObject* parent) : QObject(parent), Daten(daten)
{
    Worker = new TStateSaver(this);
    connect(Worker, &TStateSaver::Saved, this, &TStateKeeper::Report);
}

void TStateKeeper::SavePeriodically()
{
    if (!Worker->Busy())
        Worker->Start(TStateFile::DefaultPath, TStateFile::Format(Daten));
}

TSaveOutcome TStateKeeper::SaveNow()
{
    Worker->Wait();
    return Daten.SaveState();
}

void TStateKeeper::Report(TSaveOutcome outcome)
{
    if (outcome != LastOutcome && outcome == TSaveOutcome::Failed)
        emit StatusText(QStringLiteral("vexal.ini konnte nicht gespeichert werden"));
    if (outcome != LastOutcome && outcome == TSaveOutcome::RewrittenInPlace)
        emit StatusText(QStringLiteral("vexal.ini nicht sicher gespeichert: direkt überschrieben"));
    LastOutcome = outcome;
}
