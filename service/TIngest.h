#pragma once

#include "LocalTime.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class TDaten;
class TUdpListener;

// The way in: the two listeners (flows on NMUDP1, MAC announcements on NMUDP2), the
// datagram and error counters, and the calls into the accounting. A datagram goes from
// its listener's queue to NMUDP1DataReceived or NMUDP2DataReceived, on the thread that
// owns the store, and from there to AccountFlowDatagram or AccountMacAnnouncement; what
// the window shows of it comes out as signals.
class TIngest : public QObject {
    Q_OBJECT
public:
    // Bytes of announcements queued for the store's thread (flows: the listener's default).
    static constexpr std::size_t MacQueueBytes = 4 * 1024 * 1024;

    // The listeners bind now; until SetAccepting(true) they discard everything.
    TIngest(TDaten& daten, quint16 flowPort, quint16 macPort, std::function<TLocalTime()> clock,
            QObject* parent = nullptr);

    TUdpListener& FlowListener() const { return *NMUDP1; }
    TUdpListener& MacListener() const { return *NMUDP2; }
    void SetAccepting(bool accepting) { Accepting = accepting; }

    // The first step of a stop: the sockets take nothing new, and every flow datagram
    // they and the listeners hold is counted. Announcements carry no octets and a flood
    // of them could take minutes: they get budgetNs. Returns how many were left.
    std::size_t StopReceiving(qint64 budgetNs);
    // How long a stop handles the announcements still waiting (StopReceiving's budget).
    static constexpr qint64 StopAnnouncementsNs = 1'000'000'000;
    // The last step of a stop: the datagrams that came after receiving ended, per port.
    std::vector<std::pair<quint16, std::uint64_t>> StopDrops();

    // How the flows are received, for the start message: "Empfang UDP 2055:
    // Socketpuffer 8 MB, Warteschlange 64 MB, Empfangsthread Kern 1, nice -10", with
    // what the system did not grant and how to raise it.
    QString ReceiveText() const;

    // The datagram handlers, as the listeners call them.
    void NMUDP1DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP, quint16 fromPort = 0);
    void NMUDP2DataReceived(std::span<const unsigned char> bytes, const std::string& fromIP);

    // An announcement named a MAC (the new-device alert hears it).
    std::function<void(const std::string& mac, const std::string& ip, const std::string& device)> AnnouncedMac;

    std::int32_t MacDatagramCount = 0;
    std::uint64_t FlowDatagrams = 0;
    std::uint64_t MacDatagrams = 0;
    // Malformed or oversized datagrams seen so far, and the last one's reason.
    std::uint64_t NetworkErrors = 0;
    std::string LastNetworkError;
    // "3 fehlerhafte Datagramme, zuletzt: ..." as the status line shows it.
    QString NetworkErrorText() const;
    // Datagrams came while no local network was configured.
    bool ArrivedWithoutLocalNetwork = false;

signals:
    // A datagram arrived on the flow or announcement port (the window's arrival lights).
    void FlowArrived();
    void MacArrived();
    // The memo lines of the last datagram that had any.
    void FlowMemo(const std::vector<std::string>& lines);
    void MacMemo(const std::vector<std::string>& lines);
    void NetworkErrorSeen();
    // The first datagram came without a local network: the status line says so at once.
    void ProblemsChanged();
    // A bounded table refused something more (said within a second, not per datagram).
    void RefusalsChanged();
    void Error(const QString& text);

private:
    void ShowNetworkError(const std::string& error);
    void NoteMissingLocalNetwork();
    void NoteRefusals();
    void Guard(const std::function<void()>& body);

    TDaten& Daten;
    std::function<TLocalTime()> Clock;
    TUdpListener* NMUDP1 = nullptr;
    TUdpListener* NMUDP2 = nullptr;
    bool Accepting = false;
    std::uint64_t RefusalsShown = 0;
};

// Whether any local subnet or address is configured.
bool HasLocalNetwork(const TDaten& daten);
