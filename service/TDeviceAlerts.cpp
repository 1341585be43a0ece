/*
 * Turns device events into status lines and runs of the site's commands. TDeviceLimits raises
 * Crossed, which TellLimit says and passes to LimitCommand; NoteAnnouncedMac asks TNewDeviceAlert
 * whether a MAC is new and may run NewDeviceCommand. Event data reaches either command only as
 * VEXAL_ environment variables built by the two free functions, through one TCommandRunner whose
 * messages join the same StatusText. Configure should come before Load, since the limits' Load
 * reads HistoryPath to decide whether checks wait for a history read.
 */
#include "TDeviceAlerts.h"

#include "DisplayNumbers.h"
#include "StoreText.h"
#include "TDaten.h"
#include "TDeviceLimits.h"
#include "TExtraSettings.h"
#include "TextForms.h"

namespace {
// The device by its name with its address and MAC, or, without a name, by its address
// and MAC alone: the MAC is said once.
QString LimitDeviceText(const TLimitEvent& event)
{
    // Without a name the text is "IP (MAC)", so no empty name and comma appear.
    if (event.Name.empty())
        return QStringLiteral("%1 (%2)").arg(FromStoreText(event.IP), FromStoreText(event.MAC));
    return QStringLiteral("%1 (%2, %3)")
        .arg(FromStoreText(event.Name), FromStoreText(event.IP), FromStoreText(event.MAC));
}

// The day number is turned into a civil date and written year-month-day with month and day padded
// to two digits: March 7 gives "-03-07".
QString IsoDate(std::int64_t day)
{
    const TCivilDate date = CivilDateOf(day);
    return QStringLiteral("%1-%2-%3")
        .arg(date.Year)
        .arg(date.Month, 2, 10, QLatin1Char('0'))
        .arg(date.Day, 2, 10, QLatin1Char('0'));
}
}

TCommandRunner::TVariables LimitCommandEnvironment(const TLimitEvent& event)
{
    // A Mark of 80 gives VEXAL_EVENT "limit80" and VEXAL_PERCENT "80"; VEXAL_LIMIT and VEXAL_USE
    // are plain numbers, not the megabytes of the status line.
    return {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("limit%1").arg(event.Mark)},
            {QStringLiteral("VEXAL_PERCENT"), QString::number(event.Mark)},
            {QStringLiteral("VEXAL_IP"), FromStoreText(event.IP)},
            {QStringLiteral("VEXAL_IPS"), FromStoreText(event.IPsText())},
            {QStringLiteral("VEXAL_MAC"), FromStoreText(event.MAC)},
            {QStringLiteral("VEXAL_NAME"), FromStoreText(event.Name)},
            {QStringLiteral("VEXAL_LIMIT"), QString::number(event.Limit)},
            {QStringLiteral("VEXAL_USE"), QString::number(event.Use)},
            {QStringLiteral("VEXAL_PERIOD_START"), IsoDate(event.Period.First)},
            {QStringLiteral("VEXAL_PERIOD_END"), IsoDate(event.Period.Last)}};
}

TCommandRunner::TVariables NewDeviceCommandEnvironment(const std::string& mac, const std::string& ip,
                                                       const std::string& device)
{
    // Only the announced address is known, so VEXAL_IPS holds just that one.
    return {{QStringLiteral("VEXAL_EVENT"), QStringLiteral("newdevice")},
            {QStringLiteral("VEXAL_IP"), FromStoreText(ip)},
            {QStringLiteral("VEXAL_IPS"), FromStoreText(ip)},
            {QStringLiteral("VEXAL_MAC"), FromStoreText(mac)},
            {QStringLiteral("VEXAL_NAME"), FromStoreText(device)}};
}

TDeviceAlerts::TDeviceAlerts(TDaten& daten, std::function<TLocalTime()> clock, QObject* parent)
    : QObject(parent), Daten(daten), Clock(std::move(clock))
{
    Runner = new TCommandRunner(this);
    connect(Runner, &TCommandRunner::Message, this, &TDeviceAlerts::StatusText);
    DeviceLimits = new TDeviceLimits(daten, this);
    connect(DeviceLimits, &TDeviceLimits::StatusText, this, &TDeviceAlerts::StatusText);
    connect(DeviceLimits, &TDeviceLimits::Crossed, this, &TDeviceAlerts::TellLimit);
}

void TDeviceAlerts::Configure(const TExtraSettings& extra, const QString& historyPath)
{
    DeviceLimits->BillingDay = extra.BillingDay;
    DeviceLimits->HistoryPath = historyPath;
    // Seconds from the settings become milliseconds: 30 gives 30000.
    Runner->TimeoutMs = extra.CommandTimeoutSeconds * 1000;
    LimitCommand = extra.LimitCommand;
    NewDeviceCommand = extra.NewDeviceCommand;
}

void TDeviceAlerts::Reconfigure(const TExtraSettings& extra, const QString& historyPath, bool historyWasOn,
                                bool historyIsOn)
{
    // Kept before Configure overwrites it, to tell whether the billing day changed.
    const int billingDay = DeviceLimits->BillingDay;
    Configure(extra, historyPath);
    // With the same billing day and the history on or off as before, the use already worked out
    // stays valid.
    if (billingDay == DeviceLimits->BillingDay && historyWasOn == extra.HistoryEnabled)
        return;
    DeviceLimits->Load();
    // A history just switched on is not read here; its first write reaches HistoryWritten, which
    // reads it.
    if (historyWasOn && historyIsOn)
        DeviceLimits->Refresh(Clock());
}

void TDeviceAlerts::Load(const QString& historyPath)
{
    DeviceLimits->Load();
    Devices.Load(historyPath, Daten);
}

void TDeviceAlerts::Tick(const std::function<void(std::vector<std::string>)>& remember)
{
    DeviceLimits->Check(Clock());
    // Called on every tick, even with nothing new, so the waiting MACs are always drained.
    remember(Devices.TakeNew());
    // Said only when the count changes, not once a second.
    if (Devices.Untold != UntoldShown) {
        UntoldShown = Devices.Untold;
        emit StatusText(QStringLiteral("Neue Geräte: %1 weitere nicht einzeln gemeldet (mehr als %2 je Minute)")
                            .arg(Devices.Untold)
                            .arg(TNewDeviceAlert::AlertsPerMinute));
    }
}

void TDeviceAlerts::HistoryWritten(const TLocalTime& marksTaken)
{
    // Refresh comes first so the check adds the rows' counts to the bookings just written.
    DeviceLimits->Refresh(Clock(), marksTaken);
    DeviceLimits->Check(Clock());
}

void TDeviceAlerts::TellLimit(const TLimitEvent& event)
{
    emit StatusText(QStringLiteral("Volumenlimit %1 % erreicht: %2 hat %3 von %4 MB verbraucht "
                                   "(Abrechnungszeitraum %5 bis %6)")
                        .arg(event.Mark)
                        .arg(LimitDeviceText(event), DisplayMegabytes(static_cast<double>(event.Use)),
                             DisplayMegabytes(static_cast<double>(event.Limit)), DisplayDate(event.Period.First),
                             DisplayDate(event.Period.Last)));
    // The run's result is not used: a dropped run is counted and said by the runner.
    if (!LimitCommand.empty())
        Runner->Run(QString::fromStdString(LimitCommand), LimitCommandEnvironment(event));
}

void TDeviceAlerts::NoteAnnouncedMac(const std::string& mac, const std::string& ip, const std::string& device)
{
    const TLocalTime now = Clock();
    // Minutes since day zero: day 2 at 90,000 ms gives 2 × 1440 + 1 = 2881.
    const auto verdict = Devices.Seen(mac, now.Day * 1440 + now.MsOfDay / 60'000);
    if (verdict == TNewDeviceAlert::TVerdict::Known)
        return;
    // A verdict that is neither Known nor New gets no status line but still runs the command.
    if (verdict == TNewDeviceAlert::TVerdict::New)
        emit StatusText(QStringLiteral("Neues Gerät: %1 (%2, %3)")
                            .arg(FromStoreText(mac), FromStoreText(ip), FromStoreText(device)));
    // Bounded by the runner: a flood of new MACs runs a few, and drops and counts the rest.
    if (!NewDeviceCommand.empty())
        Runner->Run(QString::fromStdString(NewDeviceCommand), NewDeviceCommandEnvironment(mac, ip, device));
}
