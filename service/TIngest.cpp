#include "TIngest.h"

#include "FlowAccounting.h"
#include "Guarded.h"
#include "MacAnnouncement.h"
#include "StatusTexts.h"
#include "TDaten.h"
#include "TUdpListener.h"

#include <algorithm>

bool HasLocalNetwork(const TDaten& d)
{
    auto anyEntry = [](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [](const std::string& entry) { return !entry.empty(); });
    };
    return anyEntry(d.LocalSubnets) || anyEntry(d.LocalIPs);
}

TIngest::TIngest(TDaten& daten, quint16 flowPort, quint16 macPort, std::function<TLocalTime()> clock, QObject* parent)
    : QObject(parent), Daten(daten), Clock(std::move(clock))
{
    NMUDP1 = new TUdpListener(
        flowPort,
        [this](std::span<const unsigned char> b, const std::string& f, quint16 port) { NMUDP1DataReceived(b, f, port); },
        this);
    // Announcements are small and repeat; a flood of them from the LAN must not hold
    // the memory of the flows' queue: what does not fit is dropped and counted.
    NMUDP2 = new TUdpListener(
        macPort, [this](std::span<const unsigned char> b, const std::string& f, quint16) { NMUDP2DataReceived(b, f); },
        this, MacQueueBytes);
}

std::size_t TIngest::StopReceiving(qint64 budgetNs)
{
    NMUDP1->StopReceiving();
    NMUDP2->StopReceiving();
    NMUDP1->HandleWaiting();
    return NMUDP2->HandleWaiting(budgetNs);
}

std::vector<std::pair<quint16, std::uint64_t>> TIngest::StopDrops()
{
    std::vector<std::pair<quint16, std::uint64_t>> drops;
    for (TUdpListener* listener : {NMUDP1, NMUDP2})
        if (const std::uint64_t dropped = listener->StopDrops(); dropped > 0)
            drops.emplace_back(listener->Port(), dropped);
    return drops;
}

QString TIngest::ReceiveText() const
{
    const TUdpListener& flows = *NMUDP1;
    constexpr double mb = 1024.0 * 1024.0;
    // The kernel reports twice the size set (its bookkeeping); the half is the data.
    const int granted = flows.ReceiveBuffer() / 2;
    QString buffer = QStringLiteral("Socketpuffer %1 MB").arg(granted / mb, 0, 'f', granted % (1024 * 1024) ? 1 : 0);
    if (granted < TUdpListener::ReceiveBufferBytes)
        buffer += QStringLiteral(" (angefragt %1 MB, begrenzt durch net.core.rmem_max)")
                      .arg(TUdpListener::ReceiveBufferBytes / (1024 * 1024));
    return QStringLiteral("Empfang UDP %1: %2, Warteschlange %3 MB, Empfangsthread %4")
        .arg(flows.Port())
        .arg(buffer)
        .arg(static_cast<qulonglong>(flows.QueueBytes() / (1024 * 1024)))
        .arg(QString::fromStdString(ReceiverPlacementText(flows.Placement())));
}

void TIngest::Guard(const std::function<void()>& body)
{
    Guarded(body, [this](const QString& text) { emit Error(text); });
}

void TIngest::ShowNetworkError(const std::string& error)
{
    ++NetworkErrors;
    LastNetworkError = error;
    emit NetworkErrorSeen();
}

void TIngest::NMUDP1DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP, quint16 fromPort)
{
    if (!Accepting)
        return;
    ++FlowDatagrams;
    NoteMissingLocalNetwork();
    Guard([&] {
        emit FlowArrived();
        TDatagramOutcome outcome = AccountFlowDatagram(Daten, bytes, fromIP, Clock(), fromPort);
        if (outcome.Memo)
            emit FlowMemo(*outcome.Memo);
        if (outcome.Failed())
            ShowNetworkError(outcome.Error);
        if (!outcome.Notice.empty())
            ShowNetworkError(outcome.Notice);
    });
    NoteRefusals();
}

void TIngest::NMUDP2DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP)
{
    if (!Accepting)
        return;
    ++MacDatagrams;
    NoteMissingLocalNetwork();
    Guard([&] {
        emit MacArrived();
        if (bytes.size() > static_cast<std::size_t>(TUdpListener::BufferSize)) {
            ShowNetworkError("Korvel-Meldung von " + fromIP + " ist länger als 2048 Bytes");
            return;
        }
        // A client replaced by another MAC on its address hands its totals to the
        // history and its interval to the export on its way out (TDaten::DepartUser).
        TDatagramOutcome outcome = AccountMacAnnouncement(Daten, bytes, fromIP, MacDatagramCount, Clock());
        if (outcome.Memo)
            emit MacMemo(*outcome.Memo);
        if (outcome.Failed())
            ShowNetworkError(outcome.Error);
        if (!outcome.AnnouncedMAC.empty() && AnnouncedMac)
            AnnouncedMac(outcome.AnnouncedMAC, outcome.AnnouncedIP, outcome.AnnouncedDevice);
    });
    NoteRefusals();
}

void TIngest::NoteMissingLocalNetwork()
{
    // A first start has no local network: everything arrives and nothing is counted.
    // Said at once, and kept in view by the port check until one is configured.
    if (ArrivedWithoutLocalNetwork || HasLocalNetwork(Daten))
        return;
    ArrivedWithoutLocalNetwork = true;
    emit ProblemsChanged();
}

void TIngest::NoteRefusals()
{
    // The status line is told within a second, not once per refused datagram: the
    // collector's summary timer takes it from here.
    const std::uint64_t refusals = Daten.RoutersRefused + Daten.UsersRefused + Daten.UsersDropped
                                   + Daten.IPv6RowsRefused + Daten.UnfollowedDatagrams;
    if (refusals != RefusalsShown) {
        RefusalsShown = refusals;
        emit RefusalsChanged();
    }
}

QString TIngest::NetworkErrorText() const
{
    return ::NetworkErrorText(NetworkErrors, LastNetworkError);
}
