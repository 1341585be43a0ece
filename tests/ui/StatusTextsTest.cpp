// The status line's texts from the collector's facts, one row per thing to tell.
#include "StatusTexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

TEST(StatusTexts, EachFactHasItsText)
{
    struct TCase {
        const char* What;
        std::function<void(TCollectorFacts&)> Set;
        QString Problems;
    };
    const TCase cases[] = {
        {"nothing to tell", [](TCollectorFacts&) {}, QString()},
        {"a port taken by another program",
         [](TCollectorFacts& f) {
             f.Flows.Bound = false;
             f.Flows.RequestedPort = 2055;
         },
         QStringLiteral("UDP-Port 2055 ist belegt: Flows kommen nicht an.")},
        {"drops of both causes on one port, one on the other",
         [](TCollectorFacts& f) {
             f.Flows = {2055, 2055, true, 12, 1};
             f.Announcements = {2056, 2056, true, 0, 3};
         },
         QStringLiteral("UDP-Port 2055: 12 Datagramme verloren (Warteschlange voll), 1 Datagramm vom System verworfen "
                        "(Empfangspuffer voll). UDP-Port 2056: 3 Datagramme vom System verworfen (Empfangspuffer voll).")},
        {"a full user table that gave way and refused",
         [](TCollectorFacts& f) {
             f.UsersDropped = 5;
             f.UsersRefused = 2;
         },
         QStringLiteral("Benutzertabelle voll (262144 Geräte): 5 Geräte ohne Traffic und offline für neue entfernt, "
                        "2 neue Geräte abgewiesen.")},
        {"refused routers, IPv6 rows and unfollowed domains",
         [](TCollectorFacts& f) {
             f.RoutersRefused = 10;
             f.IPv6RowsRefused = 4;
             f.UnfollowedDatagrams = 7;
         },
         QStringLiteral("Routertabelle voll (4096 Router): 10 neue Absender abgewiesen. Kein Platz mehr für Geräte nur mit "
                        "IPv6 (65536): 4 abgewiesen. Mehr als 64 Exporter-Domänen je Router: 7 Datagramme ohne "
                        "Sequenzprüfung gezählt.")},
        {"no local network",
         [](TCollectorFacts& f) { f.MissingLocalNetwork = true; },
         QStringLiteral("Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
                        "Bitte unter \"Netzwerk Konf.\" die lokalen Subnetze oder IPs eintragen.")},
        {"no local network, without a window",
         [](TCollectorFacts& f) {
             f.MissingLocalNetwork = true;
             f.Windowless = true;
         },
         QStringLiteral("Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
                        "Bitte das Programm beenden und die lokalen Subnetze oder IPs mit \"vexal-capture --folder "
                        "ORDNER --set LocalSubnets=192.168.1\" (oder LocalIPs=...) eintragen.")},
        {"a damaged export state and refused carried traffic",
         [](TCollectorFacts& f) {
             f.ExportStateProblem = QStringLiteral("vexal-export.dat ist beschädigt.");
             f.CarriedRefusedClients = 3;
             f.CarriedRefusedOctets = 4500;
         },
         QStringLiteral("vexal-export.dat ist beschädigt. mySQL Export: Intervall-Traffic von 3 ersetzten oder entfernten "
                        "Clients verworfen (4500 Byte, mehr als 65536 warten auf den Export).")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TCollectorFacts facts;
        facts.Flows = {2055, 2055, true, 0, 0};
        facts.Announcements = {2056, 2056, true, 0, 0};
        c.Set(facts);
        EXPECT_EQ(ListenerProblems(facts).toStdString(), c.Problems.toStdString());
    }
}

TEST(StatusTexts, CountsInTheirSingularAndPlural)
{
    EXPECT_EQ(NetworkErrorText(1, "zu kurz").toStdString(), "1 fehlerhaftes Datagramm, zuletzt: zu kurz");
    EXPECT_EQ(NetworkErrorText(3, "zu kurz").toStdString(), "3 fehlerhafte Datagramme, zuletzt: zu kurz");
    EXPECT_EQ(StopDropText(2055, 1).toStdString(), "UDP-Port 2055: 1 Datagramm beim Beenden nach dem Empfangsende verworfen");
    EXPECT_EQ(StopDropText(2056, 40).toStdString(),
              "UDP-Port 2056: 40 Datagramme beim Beenden nach dem Empfangsende verworfen");
}
