/*
 * Turns the collector's facts into the German texts of the status line and the message list.
 * DropText and RefusalText each sum up one kind of trouble. ListenerProblemList puts them beside
 * unbound ports, the export state, a missing local network and discarded interval traffic, each
 * under a fixed kind. ListenerProblems joins their texts with spaces. Every function reads only
 * the facts it is given.
 */
#include "StatusTexts.h"

#include "SequenceFollowers.h"
#include "StoreText.h"
#include "TCarriedTraffic.h"
#include "TDaten.h"
#include "TIPv6Aliases.h"

#include <QStringList>

namespace {
// Said in the status line while datagrams arrive that nothing can be charged to.
const char* const MissingLocalNetworkText =
    "Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
    "Bitte unter \"Netzwerk Konf.\" die lokalen Subnetze oder IPs eintragen.";
// The same without a window, where no "Netzwerk Konf." button exists.
const char* const MissingLocalNetworkWindowlessText =
    "Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
    "Bitte das Programm beenden und die lokalen Subnetze oder IPs mit "
    "\"vexal-capture --folder ORDNER --set LocalSubnets=192.168.1\" (oder LocalIPs=...) eintragen.";

// Picks singular or plural: 1 gives "1 Datagramm", and 12 gives "12 Datagramme".
QString Datagrams(std::uint64_t count)
{
    return count == 1 ? QStringLiteral("1 Datagramm") : QStringLiteral("%1 Datagramme").arg(count);
}
}

QString DropText(const TCollectorFacts& facts)
{
    QStringList texts;
    // Flows come first, then announcements; a listener with neither kind of loss adds nothing.
    // Example: port 2055 with 12 queue drops and 1 kernel drop gives "UDP-Port 2055: 12 Datagramme
    // verloren (Warteschlange voll), 1 Datagramm vom System verworfen (Empfangspuffer voll)."
    for (const TListenerFacts* listener : {&facts.Flows, &facts.Announcements}) {
        QStringList causes;
        if (listener->QueueDrops > 0)
            causes << QStringLiteral("%1 verloren (Warteschlange voll)").arg(Datagrams(listener->QueueDrops));
        if (listener->KernelDrops > 0)
            causes << QStringLiteral("%1 vom System verworfen (Empfangspuffer voll)").arg(Datagrams(listener->KernelDrops));
        if (!causes.isEmpty())
            texts << QStringLiteral("UDP-Port %1: %2.").arg(listener->Port).arg(causes.join(QStringLiteral(", ")));
    }
    return texts.join(QLatin1Char(' '));
}

QString RefusalText(const TCollectorFacts& facts)
{
    QStringList texts;
    if (facts.RoutersRefused > 0)
        texts << QStringLiteral("Routertabelle voll (%1 Router): %2 neue Absender abgewiesen.")
                     .arg(TDaten::MaxRouters)
                     .arg(facts.RoutersRefused);
    // Removed users and refused users share one sentence about the full user table, joined by a
    // comma.
    QStringList users;
    if (facts.UsersDropped > 0)
        users << QStringLiteral("%1 Geräte ohne Traffic und offline für neue entfernt").arg(facts.UsersDropped);
    if (facts.UsersRefused > 0)
        users << QStringLiteral("%1 neue Geräte abgewiesen").arg(facts.UsersRefused);
    if (!users.isEmpty())
        texts << QStringLiteral("Benutzertabelle voll (%1 Geräte): %2.")
                     .arg(TDaten::MaxUsers)
                     .arg(users.join(QStringLiteral(", ")));
    if (facts.IPv6RowsRefused > 0)
        texts << QStringLiteral("Kein Platz mehr für Geräte nur mit IPv6 (%1): %2 abgewiesen.")
                     .arg(TIPv6Aliases::MaxOwnRows)
                     .arg(facts.IPv6RowsRefused);
    if (facts.UnfollowedDatagrams > 0)
        texts << QStringLiteral("Mehr als %1 Exporter-Domänen je Router: %2 Datagramme ohne Sequenzprüfung gezählt.")
                     .arg(SequenceFollowers::MaxPerRouter)
                     .arg(facts.UnfollowedDatagrams);
    return texts.join(QLatin1Char(' '));
}

std::vector<TProblemText> ListenerProblemList(const TCollectorFacts& facts)
{
    std::vector<TProblemText> problems;
    // Empty texts are dropped here, so a kind appears only while it has something to say.
    auto add = [&problems](const char* kind, const QString& text) {
        if (!text.isEmpty())
            problems.push_back({QLatin1String(kind), text});
    };
    auto check = [&add](const char* kind, const TListenerFacts& listener, const QString& what) {
        // An unbound listener is reported with RequestedPort, the port it asked for.
        if (!listener.Bound)
            add(kind,
                QStringLiteral("UDP-Port %1 ist belegt: %2 kommen nicht an.").arg(listener.RequestedPort).arg(what));
    };
    // The order of these calls is the order of the joined text in ListenerProblems: ports, losses,
    // refusals, export state, local network, interval traffic.
    check("Flow-Port", facts.Flows, QStringLiteral("Flows"));
    check("Korvel-Port", facts.Announcements, QStringLiteral("Korvel-Meldungen"));
    add(DropsKind, DropText(facts));
    add("Abweisungen", RefusalText(facts));
    add("Exportzustand", facts.ExportStateProblem);
    // The windowless text names the command line, because no dialog exists to open.
    if (facts.MissingLocalNetwork)
        add("Lokales Netz",
            QString::fromUtf8(facts.Windowless ? MissingLocalNetworkWindowlessText : MissingLocalNetworkText));
    if (facts.CarriedRefusedClients > 0)
        add("Intervall-Traffic",
            QStringLiteral("mySQL Export: Intervall-Traffic von %1 ersetzten oder entfernten Clients verworfen "
                           "(%2 Byte, mehr als %3 warten auf den Export).")
                .arg(facts.CarriedRefusedClients)
                .arg(facts.CarriedRefusedOctets)
                .arg(TCarriedTraffic::MaxRows));
    return problems;
}

QString ListenerProblems(const TCollectorFacts& facts)
{
    QStringList texts;
    // Only the texts are kept; the kinds matter to the message list, not to the status line.
    for (const TProblemText& problem : ListenerProblemList(facts))
        texts << problem.Text;
    return texts.join(QLatin1Char(' '));
}

QString NetworkErrorText(std::uint64_t errors, const std::string& last)
{
    // The last error passes through FromStoreText before it is appended.
    return (errors == 1 ? QStringLiteral("1 fehlerhaftes Datagramm") : QStringLiteral("%1 fehlerhafte Datagramme").arg(errors))
           + QStringLiteral(", zuletzt: ") + FromStoreText(last);
}

QString StopDropText(quint16 port, std::uint64_t dropped)
{
    return QStringLiteral("UDP-Port %1: %2 beim Beenden nach dem Empfangsende verworfen").arg(port).arg(Datagrams(dropped));
}
