/*
 * Tests the message log behind the "Meldungen" button and the window that lists it. The table
 * tests feed a bare TMessageLog through Tell and read it back through a TMessageLogModel, newest
 * row first, while QAbstractItemModelTester checks every model change. The fixture tests drive the
 * whole main window instead: the collector's Say, its timers, sent datagrams and guarded errors.
 * They then read the button caption, the status label and the list's cells, fonts and tooltips.
 * Before each fixture test, SetUp writes a vexal.ini with a local subnet. The last test checks the
 * windows' icons and the packaged desktop entry.
 */
#include "AppIcon.h"
#include "MainFormFixture.h"
#include "TFormMeldungen.h"
#include "TMessageLog.h"
#include "TMessageLogModel.h"
#include "TErrorReport.h"
#include "TStateFile.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QTableView>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
// One telling: a text, and the kind of a running summary (empty for a plain message).
struct TTold {
    std::string Text;
    // An empty Kind makes a plain message. A non-empty Kind makes a running summary: the cases
    // expect a later telling of the same kind to replace the text with its newest figures, with no
    // count.
    std::string Kind;
};

// The std::string texts become QStrings here, so the tables can be written as plain literals.
void Tell(TMessageLog& log, const TTold& told, const TLocalTime& time)
{
    log.Add(QString::fromStdString(told.Text), time, QString::fromStdString(told.Kind));
}

// Copies the whole sequence times times, in order. Three texts with times 100 give 300 tellings
// that alternate A, B, C, A, B, C and so on. A times of zero or less gives an empty list.
std::vector<TTold> Repeated(const std::vector<TTold>& told, int times)
{
    std::vector<TTold> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), told.begin(), told.end());
    return all;
}

// The texts of the list, newest first, as the window shows them.
QStringList Shown(const QAbstractItemModel& model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, TMessageLogModel::ColMeldung).data().toString();
    return texts;
}

// Every telling in the table tests carries this same time, so the rows they check differ only by
// the order in which the texts arrive.
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
}

// Each case builds a log of the given capacity, tells its texts, and checks the rows, the number
// held, the number dropped and the number unseen. For example, capacity 3 with A to E drops A and
// B: rows E, D, C, Dropped 2, and Unseen 3, because only entries still held are counted.
TEST(MessageLog, FoldsRepeatsAndKeepsTheNewestWithinItsBound)
{
    // 1000 tellings of kind "Datagramme" with rising figures. Unlike "Port belegt (×2)", whose
    // words repeat exactly, they must fold into one entry that shows only the last text, with no
    // count.
    std::vector<TTold> summaries;
    for (int i = 1; i <= 1000; ++i)
        summaries.push_back({std::to_string(i) + " fehlerhafte Datagramme, zuletzt: zu kurz", "Datagramme"});
    struct TCase {
        const char* Name;
        std::size_t Capacity;
        std::vector<TTold> Told;
        // The expected message column, newest first, with "(×n)" wherever a text was told n times.
        QStringList Rows;
        // How many entries the capacity pushed out; a repeat that only moves an entry to the top
        // adds nothing.
        std::uint64_t Dropped;
        std::size_t Unseen;
    };
    const TCase cases[] = {
        {"a text told again folds into its entry, which moves to the top",
         10,
         {{"A", ""}, {"B", ""}, {"A", ""}},
         {"A (×2)", "B"},
         0,
         2},
        {"the tick's error texts fold however they alternate",
         10,
         Repeated({{"Fehler Tabelle Router", ""}, {"Fehler2", ""}, {"Fehler", ""}}, 100),
         {"Fehler (×100)", "Fehler2 (×100)", "Fehler Tabelle Router (×100)"},
         0,
         3},
        {"a running summary takes its newest figures",
         10,
         {{"1 fehlerhaftes Datagramm, zuletzt: a", "Datagramme"},
          {"2 fehlerhafte Datagramme, zuletzt: b", "Datagramme"},
          {"Neues Gerät: x", ""},
          {"3 fehlerhafte Datagramme, zuletzt: b", "Datagramme"}},
         {"3 fehlerhafte Datagramme, zuletzt: b", "Neues Gerät: x"},
         0,
         2},
        {"a summary told again in the same words counts",
         10,
         {{"Port belegt", "Port"}, {"Port belegt", "Port"}},
         {"Port belegt (×2)"},
         0,
         1},
        {"a text that reads like a kind is not folded with it",
         10,
         {{"Verluste", ""}, {"UDP-Port 2055: 1 Datagramm verloren", "Verluste"}},
         {"UDP-Port 2055: 1 Datagramm verloren", "Verluste"},
         0,
         2},
        {"an empty text says nothing", 10, {{"", ""}, {"", "Port"}}, {}, 0, 0},
        {"beyond the capacity the oldest goes, and is counted",
         3,
         {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}},
         {"E", "D", "C"},
         2,
         3},
        {"a repeat at the capacity drops nothing",
         3,
         {{"A", ""}, {"B", ""}, {"C", ""}, {"A", ""}},
         {"A (×2)", "C", "B"},
         0,
         3},
        {"a flood of one summary is one entry", 5, summaries, {"1000 fehlerhafte Datagramme, zuletzt: zu kurz"}, 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh log for each case, so no count carries over from one case to the next.
        TMessageLog log(c.Capacity);
        TMessageLogModel model(log);
        // Made before any telling, so it sees every insert, move and removal the log causes. Fatal
        // stops the test at the first inconsistent model signal.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (const TTold& told : c.Told)
            Tell(log, told, Noon);
        EXPECT_EQ(Shown(model), c.Rows);
        // Count must match the shown rows, so the model hides no entry and adds none.
        EXPECT_EQ(log.Count(), static_cast<std::size_t>(c.Rows.size()));
        EXPECT_EQ(log.Dropped(), c.Dropped);
        EXPECT_EQ(log.Unseen(), c.Unseen);
    }
}

// What the button counts: entries new or told again since the list was last opened.
TEST(MessageLog, CountsWhatCameSinceTheLastLook)
{
    // Marks a step that opens the list (MarkSeen) instead of telling a text, so this string is
    // never told itself.
    const std::string Opened = "<geöffnet>";
    struct TStep {
        std::string Told;
        std::size_t Unseen;
    };
    struct TCase {
        const char* Name;
        std::size_t Capacity;
        std::vector<TStep> Steps;
    };
    // Tracing the last case with capacity 2: A gives 1 and B gives 2, opening gives 0, and C gives
    // 1 while dropping the seen A. D gives 2 while dropping the seen B. E drops the unseen C and
    // adds itself, so the count stays 2, and F does the same with D.
    const TCase cases[] = {
        {"new entries count, opening resets", 10, {{"A", 1}, {"B", 2}, {Opened, 0}, {"C", 1}}},
        {"a message seen and told again counts once more",
         10,
         {{"A", 1}, {"B", 2}, {Opened, 0}, {"A", 1}, {"A", 1}, {"B", 2}, {"A", 2}}},
        {"a repeat of an unseen message is not counted twice", 10, {{"A", 1}, {"A", 1}, {"A", 1}}},
        {"a dropped entry counted only if unseen",
         2,
         {{"A", 1}, {"B", 2}, {Opened, 0}, {"C", 1}, {"D", 2}, {"E", 2}, {"F", 2}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMessageLog log(c.Capacity);
        std::vector<int> told;
        // Records every UnseenChanged value, so the check below can compare the caption's source
        // with the count.
        QObject::connect(&log, &TMessageLog::UnseenChanged, [&told](int unseen) { told.push_back(unseen); });
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            SCOPED_TRACE(i);
            const TStep& step = c.Steps[i];
            if (step.Told == Opened)
                log.MarkSeen();
            else
                Tell(log, {step.Told, ""}, Noon);
            EXPECT_EQ(log.Unseen(), step.Unseen);
            // The check applies only once a signal has come. The last value may come from an
            // earlier step when the count did not move, and it must still equal the current count.
            if (!told.empty()) {
                EXPECT_EQ(told.back(), static_cast<int>(step.Unseen)) << "the caption follows the count";
            }
        }
    }
}

namespace {
// The main window with its "Meldungen" button and list.
class MessagesTest : public MainFormTest {
protected:
    // The site is written with the subnet "192.168.1", so the sent devices at 192.168.1.x are
    // local. MissingLocalNetworkIsKeptOnce removes this file to start without one.
    void SetUp() override
    {
        MainFormTest::SetUp();
        TDaten site;
        site.LocalSubnets = {"192.168.1"};
        WriteWholeFile("vexal.ini", TStateFile::Format(site));
    }
    QString ButtonText() const { return Child<QPushButton>("MeldungenButton")->text(); }
    void OpenList() { Child<QPushButton>("MeldungenButton")->click(); }
    // The model of the "Meldungen" window, shared with the main window's button count.
    TMessageLogModel& List() const { return Form->FormMeldungen().Model(); }
    QString Cell(int row, int column) const { return List().index(row, column).data().toString(); }
};
}

// The status line shows a message until the 10-second timer empties it; the list keeps it
// for whoever comes back later.
TEST_F(MessagesTest, MessageStaysInTheListAfterTheStatusLineMovedOn)
{
    ShowWithoutTicks();
    EXPECT_EQ(ButtonText(), "Meldungen");
    SendMac("f0 192.168.1.23 f2 f3 02:1a:2b:3c:4d:5e f5 eth1\n");
    // Waits up to five seconds for the sent line to register the device.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 1; }, 5000));
    Form->Collector().TimerLimitsTimer();
    const QString newDevice = "Neues Gerät: 02:1a:2b:3c:4d:5e (192.168.1.23, eth1)";
    ASSERT_EQ(LabelText("Label2"), newDevice);

    // Firing the clearing timer by hand stands for its ten seconds passing.
    emit Form->Timer(QStringLiteral("TimerClearPorts")).Timeout();
    EXPECT_EQ(LabelText("Label2"), "") << "the status line keeps its 10-second rule";
    // The list is still closed, so the message counts as unseen.
    EXPECT_EQ(ButtonText(), "Meldungen (1)");
    OpenList();
    EXPECT_TRUE(Form->FormMeldungen().isVisible());
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(Cell(0, TMessageLogModel::ColZeit), "10.12.2026 12:00:00");
    EXPECT_EQ(Cell(0, TMessageLogModel::ColMeldung), newDevice);
    // Bold marks an entry that came since the list was last opened; opening it resets the caption,
    // but this row is still bold.
    EXPECT_TRUE(List().index(0, 0).data(Qt::FontRole).value<QFont>().bold()) << "new since the last look";
    EXPECT_EQ(Form->FormMeldungen().DetailText(), newDevice) << "the newest shown whole";
    EXPECT_EQ(ButtonText(), "Meldungen");
}

// Told while the list is open, a message counts as read. Telling an old text again after closing
// counts it anew, moves it to the top with "(×2)" and makes it bold again. The two rows told
// before the first opening stay plain.
TEST_F(MessagesTest, ButtonCountsWhatCameSinceTheListWasLastOpened)
{
    ShowWithoutTicks();
    Form->Collector().Say("vexal.ini konnte nicht gespeichert werden");
    Form->Collector().Say("HTTP Namensimport fehlgeschlagen: Zeitüberschreitung");
    EXPECT_EQ(ButtonText(), "Meldungen (2)");
    OpenList();
    EXPECT_EQ(ButtonText(), "Meldungen");
    Form->Collector().Say("mySQL Datenbank konnte nicht erreicht werden!");
    EXPECT_EQ(ButtonText(), "Meldungen") << "read as it arrives while the list is open";
    Form->FormMeldungen().close();

    Form->Collector().Say("vexal.ini konnte nicht gespeichert werden");
    Form->Collector().Say("Webseite: Port 8080 ist jetzt offen.");
    EXPECT_EQ(ButtonText(), "Meldungen (2)");
    OpenList();
    EXPECT_EQ(ButtonText(), "Meldungen");
    EXPECT_EQ(Shown(List()),
              (QStringList{"Webseite: Port 8080 ist jetzt offen.", "vexal.ini konnte nicht gespeichert werden (×2)",
                           "mySQL Datenbank konnte nicht erreicht werden!",
                           "HTTP Namensimport fehlgeschlagen: Zeitüberschreitung"}));
    std::vector<bool> bold;
    for (int row = 0; row < List().rowCount(); ++row)
        bold.push_back(List().index(row, 1).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(bold, (std::vector<bool>{true, true, false, false})) << "what came since the last look is bold";
}

TEST_F(MessagesTest, NewestFirstWithDateAndTime)
{
    ShowWithoutTicks();
    Form->Collector().Say("Volumenlimit 80 % erreicht: Küche");
    // The clock moves between tellings. The time column shows each entry's latest telling, and the
    // tooltip shows both the first and the latest.
    Now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 5);
    Form->Collector().Say("Neues Gerät: 02:00:00:00:00:07 (192.168.1.7, eth0)");
    Now = TLocalTime::FromCivil(2026, 12, 11, 0, 0, 1);
    Form->Collector().Say("vexal.ini konnte nicht gespeichert werden");
    Now = TLocalTime::FromCivil(2026, 12, 11, 8, 30, 0);
    Form->Collector().Say("Volumenlimit 80 % erreicht: Küche");

    ASSERT_EQ(List().rowCount(), 3);
    const QString expected[][2] = {
        {"11.12.2026 08:30:00", "Volumenlimit 80 % erreicht: Küche (×2)"},
        {"11.12.2026 00:00:01", "vexal.ini konnte nicht gespeichert werden"},
        {"10.12.2026 12:00:05", "Neues Gerät: 02:00:00:00:00:07 (192.168.1.7, eth0)"},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, TMessageLogModel::ColZeit), expected[row][0]);
        EXPECT_EQ(Cell(row, TMessageLogModel::ColMeldung), expected[row][1]);
    }
    EXPECT_EQ(List().index(0, 1).data(Qt::ToolTipRole).toString(),
              "Volumenlimit 80 % erreicht: Küche\nzuerst 10.12.2026 12:00:00, zuletzt 11.12.2026 08:30:00");

    // A chosen message stays chosen when another moves to the top.
    QTableView& grid = Form->FormMeldungen().Grid();
    // Row 1 is chosen. Telling the row-2 device again moves it to the top, so the chosen entry
    // shifts to row 2 and the detail text still shows it.
    grid.setCurrentIndex(List().index(1, TMessageLogModel::ColMeldung));
    Form->Collector().Say("Neues Gerät: 02:00:00:00:00:07 (192.168.1.7, eth0)");
    EXPECT_EQ(grid.currentIndex().row(), 2);
    EXPECT_EQ(Form->FormMeldungen().DetailText(), "vexal.ini konnte nicht gespeichert werden");
    EXPECT_EQ(List().headerData(0, Qt::Horizontal).toString(), "Zeit");
    EXPECT_EQ(List().headerData(1, Qt::Horizontal).toString(), "Meldung");
}

// The display tick writes its error texts every 750 ms while the store is damaged: the
// status line shows the last one, the list one entry each.
TEST_F(MessagesTest, TheTicksErrorTextsDoNotFloodTheList)
{
    ShowWithoutTicks();
    Daten.AddUser("192.168.1.5", "02:00:00:00:00:01", "eth0", Now);
    // A value that is no number makes the display tick fail with one of its error texts.
    Daten.UserDL.Set(0, "viel");  // only a damaged state file can do this
    Daten.AddRouter("10.0.0.254", 1, Now);
    Daten.RouterPortTrafficUL.pop_back();  // a router list shorter than RouterIP
    // Twenty ticks give twenty of each error text, which must fold into one entry each, with the
    // last told ("Fehler") both on the status line and on top.
    for (int i = 0; i < 20; ++i)
        Form->TimerShowingTimer();
    Daten.RouterPortTrafficUL.emplace_back();
    EXPECT_EQ(LabelText("Label2"), "Fehler");
    EXPECT_EQ(Shown(List()), (QStringList{"Fehler (×20)", "Fehler2 (×20)"}));
    EXPECT_EQ(ButtonText(), "Meldungen (2)");
}

// The port check says the problems again every ten seconds; the list keeps each once.
TEST_F(MessagesTest, MissingLocalNetworkIsKeptOnce)
{
    // Without the fixture's vexal.ini no local network is set, so the port check reports the
    // missing setting.
    std::filesystem::remove("vexal.ini");
    ShowWithoutTicks();
    SendFlow(TFlowDatagramBuilder(1).Add(Ip(192, 168, 1, 23), 1, Ip(8, 8, 8, 8), 80, 100).Bytes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.RouterCount() == 1; }, 5000));
    // Five runs of the port check say the note five times; the list must hold it once, with no
    // count.
    for (int i = 0; i < 5; ++i)
        Form->Collector().TimerClearPortsTimer();
    const QString note = "Kein lokales Netz eingestellt: Flows und Korvel-Meldungen werden niemandem zugeordnet. "
                         "Bitte unter \"Netzwerk Konf.\" die lokalen Subnetze oder IPs eintragen.";
    EXPECT_EQ(LabelText("Label2"), note);
    EXPECT_EQ(Shown(List()), QStringList{note});

    // Configured, the hint goes from the status line; the list still has it.
    Daten.LocalSubnets = {"192.168.1"};
    // With a subnet set, the next port check empties the status line but leaves the list entry in
    // place.
    Form->Collector().TimerClearPortsTimer();
    EXPECT_EQ(LabelText("Label2"), "");
    EXPECT_EQ(Shown(List()), QStringList{note});
}

// Malformed datagrams are one running entry, however many come.
TEST_F(MessagesTest, MalformedDatagramsAreOneEntry)
{
    ShowWithoutTicks();
    for (int i = 0; i < 3; ++i)
        SendFlow({1, 2, 3});
    ASSERT_TRUE(QTest::qWaitFor([&] { return LabelText("Label2").startsWith("3 fehlerhafte Datagramme"); }, 5000));
    // The list's single entry must match the summary the status line shows.
    EXPECT_EQ(Shown(List()), QStringList{LabelText("Label2")});
}

// An unexpected error has its box, which the next one replaces; the list keeps each.
TEST_F(MessagesTest, UnexpectedErrorsAreKeptBesideTheirBox)
{
    ShowWithoutTicks();
    // Guard catches the thrown error. The box shows only the latest one, while the list keeps both
    // with the prefix "Fehler: ".
    Form->Collector().Guard([] { throw std::runtime_error("erster Fehler"); });
    Form->Collector().Guard([] { throw std::runtime_error("zweiter Fehler"); });
    EXPECT_TRUE(Form->ErrorReport().Showing());
    EXPECT_EQ(Form->ErrorReport().Text(), "zweiter Fehler");
    EXPECT_EQ(Shown(List()), (QStringList{"Fehler: zweiter Fehler", "Fehler: erster Fehler"}));
}

// Title bars, task bars and Alt+Tab show the program's icon, and the desktop finds the
// program's entry by the name the package installs it under.
TEST_F(MessagesTest, WindowsHaveTheProgramsIcon)
{
    SetApplicationIcon();
    Create();
    // Both the main window and the "Meldungen" window must carry the icon at 16 and 256 pixels and
    // draw it at 48.
    for (QWidget* window : {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(&Form->FormMeldungen())}) {
        SCOPED_TRACE(window->objectName().toStdString());
        const QIcon icon = window->windowIcon();
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
        EXPECT_FALSE(icon.pixmap(48, 48).isNull());
    }
    // The source tree's packaging folder must hold exactly one .desktop file, whose name is the
    // application's desktop file name plus ".desktop".
    const QStringList entries =
        QDir(QStringLiteral(VEXAL_SOURCE_DIR "/packaging")).entryList({QStringLiteral("*.desktop")}, QDir::Files);
    ASSERT_EQ(entries.size(), 1) << entries.join(' ').toStdString();
    EXPECT_EQ(QGuiApplication::desktopFileName() + ".desktop", entries.front());
}
