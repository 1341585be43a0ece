#pragma once

#include "LocalTime.h"
#include "TCommandRunner.h"
#include "TNewDeviceAlert.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDaten;
class TDeviceLimits;
struct TExtraSettings;
struct TLimitEvent;

// What the site is told of its devices: a volume limit passed at 80 % or 100 %
// (TDeviceLimits) and a MAC never seen before (TNewDeviceAlert). Each is said in the
// status line and handed to the site's command (LimitCommand, NewDeviceCommand) with
// the variables the two functions below give, through a runner that bounds how many
// run at once.
class TDeviceAlerts : public QObject {
    Q_OBJECT
public:
    TDeviceAlerts(TDaten& daten, std::function<TLocalTime()> clock, QObject* parent = nullptr);

    TDeviceLimits& Limits() const { return *DeviceLimits; }
    TCommandRunner& Commands() const { return *Runner; }
    const TNewDeviceAlert& NewDevices() const { return Devices; }

    // The site's settings: billing day, commands and their time-out; the history file
    // the use of a period is read from (empty without a history).
    void Configure(const TExtraSettings& extra, const QString& historyPath);
    // New settings while running. Another billing day, or a history switched on or off,
    // changes where the use of the period comes from: it is worked out anew. A history
    // that ran on and still runs is read at once; one just switched on only after its
    // first write (before it, it has no marks, and whole totals would count as this
    // period's use).
    void Reconfigure(const TExtraSettings& extra, const QString& historyPath, bool historyWasOn, bool historyIsOn);
    // Reads the limits and the MACs the history has seen.
    void Load(const QString& historyPath);

    // Once a second: checks the limits, and hands the MACs seen since to `remember` (the
    // history), history or not, so the waiting MACs never fill their bound.
    void Tick(const std::function<void(std::vector<std::string>)>& remember);
    // The history wrote: the part of the use it holds is read again and checked.
    void HistoryWritten(const TLocalTime& marksTaken);
    // An announcement named a MAC: a new one is said, and NewDeviceCommand run.
    void NoteAnnouncedMac(const std::string& mac, const std::string& ip, const std::string& device);
    // The MACs seen since the last Tick (the last ones at the stop).
    std::vector<std::string> TakeNewMacs() { return Devices.TakeNew(); }

signals:
    void StatusText(const QString& text);

private:
    // A device passed a mark of its limit: said, and LimitCommand run.
    void TellLimit(const TLimitEvent& event);

    TDaten& Daten;
    std::function<TLocalTime()> Clock;
    TDeviceLimits* DeviceLimits = nullptr;
    TCommandRunner* Runner = nullptr;
    TNewDeviceAlert Devices;
    std::uint64_t UntoldShown = 0;
    std::string LimitCommand;
    std::string NewDeviceCommand;
};

// What LimitCommand is told of a limit event, and NewDeviceCommand of a new device.
TCommandRunner::TVariables LimitCommandEnvironment(const TLimitEvent& event);
TCommandRunner::TVariables NewDeviceCommandEnvironment(const std::string& mac, const std::string& ip,
                                                       const std::string& device);
