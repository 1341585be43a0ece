#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// What the status line says of the collector's state, as plain functions of the facts:
// the window's status line and the headless log say the same, and a table test holds
// each text against its facts.

struct TListenerFacts {
    quint16 Port = 0;           // the port bound
    quint16 RequestedPort = 0;  // the port asked for
    bool Bound = true;
    std::uint64_t QueueDrops = 0;
    std::uint64_t KernelDrops = 0;
};

struct TCollectorFacts {
    TListenerFacts Flows;
    TListenerFacts Announcements;
    // Refused or given up by the bounded tables.
    std::uint64_t RoutersRefused = 0;
    std::uint64_t UsersRefused = 0;
    std::uint64_t UsersDropped = 0;
    std::uint64_t IPv6RowsRefused = 0;
    std::uint64_t UnfollowedDatagrams = 0;
    // Interval traffic of replaced or removed clients that found no room.
    std::uint64_t CarriedRefusedClients = 0;
    std::uint64_t CarriedRefusedOctets = 0;
    // A damaged export state file found at the start, until a run settles it.
    QString ExportStateProblem;
    // Datagrams arrive, and no local network is configured.
    bool MissingLocalNetwork = false;
    // No window to open a dialog in: the hints name the command line instead.
    bool Windowless = false;
};

// "UDP-Port 2055: 12 Datagramme verloren (Warteschlange voll), ..." for every
// listener that lost datagrams; empty when none did.
QString DropText(const TCollectorFacts& facts);
// "Routertabelle voll (4096 Router): 12 neue Absender abgewiesen." for every bounded
// table that refused something; empty when none did.
QString RefusalText(const TCollectorFacts& facts);
// One problem of ListenerProblems, with the kind it stays the same problem under while
// its figures change (the messages fold it by that kind).
struct TProblemText {
    QString Kind;
    QString Text;
};
std::vector<TProblemText> ListenerProblemList(const TCollectorFacts& facts);
// The kind of DropText among them (the stop says the losses once more, as the same one).
inline constexpr char DropsKind[] = "Verluste";
// Ports that could not be bound, losses, refusals, the export state and a missing local
// network, in one text; empty when there is nothing to tell.
QString ListenerProblems(const TCollectorFacts& facts);
// "3 fehlerhafte Datagramme, zuletzt: ..."
QString NetworkErrorText(std::uint64_t errors, const std::string& last);
// Datagrams that came after receiving ended at the stop.
QString StopDropText(quint16 port, std::uint64_t dropped);
