#include "THistoryKeeper.h"

#include "Errors.h"
#include "Guarded.h"
#include "HistorySnapshot.h"
#include "TDaten.h"
#include "TExtraSettings.h"
#include "TLocalHistory.h"
#include "TTimer.h"

#include <QCoreApplication>
#include <QEvent>

THistoryKeeper::THistoryKeeper(TDaten& daten, std::function<TLocalTime()> clock, TTimer& writeTimer,
                               QObject* parent)
    : QObject(parent), Daten(daten), Clock(std::move(clock)), WriteTimer(writeTimer)
{
}

// The history's worker thread ends (with what is queued written) before the store goes.
THistoryKeeper::~THistoryKeeper() = default;

QString THistoryKeeper::Path() const
{
    return Local ? Local->Path() : QString();
}

void THistoryKeeper::Apply(const TExtraSettings& extra)
{
    if (extra.HistoryEnabled && !Local) {
        Local = std::make_unique<TLocalHistory>();
        connect(Local.get(), &TLocalHistory::Message, this, &THistoryKeeper::StatusText);
        connect(Local.get(), &TLocalHistory::Written, this,
                [this](int, const TLocalTime& marksTaken) { emit Written(marksTaken); });
    } else if (!extra.HistoryEnabled && Local) {
        Local->WaitForWrites();
        Local.reset();
    }
    WriteTimer.SetEnabled(Local != nullptr);
    if (Local) {
        Local->HourlyAfterDays = extra.HourlyAfterDays;
        Local->DailyAfterDays = extra.DailyAfterDays;
        // The first write only now that the state is loaded: it takes the totals as
        // they were when the program last ended.
        Record();
    }
}

void THistoryKeeper::Record()
{
    if (!Local)
        return;
    Guarded([this] { Local->Record(BuildHistorySnapshot(Daten, Clock())); },
            [this](const QString& text) { emit Error(text); });
}

void THistoryKeeper::RecordIfHourEnded()
{
    if (Local && Local->HourEnded(Clock()))
        Record();
}

void THistoryKeeper::Depart(std::size_t row)
{
    if (!Local)
        return;
    THistoryDevice device{Daten.UserIP[row], Daten.UserMAC.at(row), Daten.UserDevice.at(row)};
    try {
        device.UL = Daten.UserUL.Value(row);
        device.DL = Daten.UserDL.Value(row);
    } catch (const EConvertError&) {
        return;  // a damaged total cannot be booked; the row may still go
    }
    Local->Depart(std::move(device), Clock());
}

void THistoryKeeper::RememberMacs(std::vector<std::string> macs)
{
    if (Local)
        Local->RememberMacs(std::move(macs), Clock());
}

void THistoryKeeper::Finish(std::vector<std::string> macs)
{
    if (!Local)
        return;
    RememberMacs(std::move(macs));
    Record();
    Local->WaitForWrites();
    // What the last write had to say (a file locked by another program) is waiting as a
    // queued call, and the event loop may never run again: it is said now, while the
    // window and the headless log still pass status texts on to the log.
    QCoreApplication::sendPostedEvents(Local.get(), QEvent::MetaCall);
}
