/*
 * Tests of what a user does with the main form's user grid: removing selected users after a
 * question, removing low-traffic users, resetting totals, removing everyone, opening the log and
 * the history window, and how the local history file counts octets through all this. Each test
 * puts users straight into `Daten`, refreshes the grid with `TimerShowingTimer`, acts through the
 * grid's handlers or widgets, and checks the store, the model's rows or the text of the message
 * box it answered in advance. The grid is sorted by download, largest first, so grid rows and
 * store indices differ and each test keeps the two apart. History tests close and destroy the form
 * before reading the SQLite file, so its last write is included.
 */
#include "MainFormFixture.h"
#include "TCollector.h"
#include "THistoryKeeper.h"
#include "TLocalHistory.h"
#include "SqliteQuery.h"
#include "TErrorReport.h"
#include "TFlowLogModel.h"
#include "TFormProtokoll.h"
#include "TFormVerlauf.h"
#include "TBarChart.h"
#include "TUserGrid.h"
#include "TUserGridModel.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>

#include <functional>
#include <map>

namespace {
// Fixture over the main-form fixture that holds the user grid `ProfGrid2` and helpers to fill the
// store, select rows and read rows in store order and in grid order.
class UserActionsTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ShowWithoutTicks();
        // Unchecked so the grid lists every user added; one test checks it again, together with a
        // zeroed MAC time, to make a user leave the grid.
        Child<QCheckBox>("CoolCheckRadioBox1")->setChecked(false);
        Grid = Child<QTableView>("ProfGrid2");
    }
    void AddUsers(std::initializer_list<std::pair<const char*, std::int64_t>> users)
    {
        // Every user gets the same MAC and interface; the download is set on the last store row,
        // the one `AddUser` just appended.
        for (const auto& [ip, dl] : users) {
            Daten.AddUser(ip, "02:00:00:00:00:01", "eth0", Now);
            Daten.UserDL.Set(Daten.UserDL.size() - 1, std::to_string(dl));
        }
        // Without this refresh the model would still show the previous rows and `ShownAt` would
        // read stale ones.
        Form->TimerShowingTimer();
    }
    // Selects grid rows in the order given, adding each to the selection.
    void Select(std::initializer_list<int> rows)
    {
        // Cleared first so a selection left by an earlier step does not join; the order of `rows`
        // matters because the removal question lists addresses in the order they were selected.
        Grid->clearSelection();
        for (int row : rows)
            Grid->selectionModel()->select(Form->Users().Model().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Store order, as appended by `AddUser`, which stays independent of the grid's sort.
    std::vector<std::string> Users() const
    {
        return {Daten.UserIP.begin(), Daten.UserIP.end()};
    }
    // Grid order: the address of the model's row `row` after sorting; `row` must name an existing
    // row.
    std::string ShownAt(int row) const { return Form->Users().Model().Rows()[static_cast<std::size_t>(row)].IP; }

    QTableView* Grid = nullptr;
};
}

TEST_F(UserActionsTest, RemovesTheSelectedUsersByAddressAfterSorting)
{
    // Downloads 900, 700, 500, 300, 100 give grid rows .3 .5 .1 .4 .2.
    AddUsers({{"10.0.0.1", 500}, {"10.0.0.2", 100}, {"10.0.0.3", 900}, {"10.0.0.4", 300}, {"10.0.0.5", 700}});
    // Sorted by download, largest first: .3 .5 .1 .4 .2 -- not store order.
    ASSERT_EQ(ShownAt(0), "10.0.0.3");
    // Rows 3, 0, 1 are .4, .3, .5, which is why the question names them in that order.
    Select({3, 0, 1});  // .4 first, then .3 and .5
    QString question;
    AnswerMessageBox(QMessageBox::Yes, &question);
    Form->Users().DieseIPentfernen1Click();
    EXPECT_EQ(question, "Wollen Sie wirklich diese 3 IPs entfernen?\n10.0.0.4\n10.0.0.3\n10.0.0.5")
        << "names every address that goes";
    // The two users left keep their store order, whatever the grid showed.
    EXPECT_EQ(Users(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// The question names what goes: one address, every address of a few, or the first
// ones and the count of the rest.
TEST(RemovalQuestion, NamesWhatWillBeRemoved)
{
    // Twenty-five addresses, more than the question lists one by one.
    std::vector<std::string> many;
    for (int i = 1; i <= 25; ++i)
        many.push_back("10.0.0." + std::to_string(i));
    // One address takes the singular wording; up to ten are all listed; with 25 only the first
    // nine are listed and the rest counted, 25 - 9 = 16 "weitere".
    const struct {
        std::vector<std::string> Addresses;
        QString Question;
    } cases[] = {
        {{"10.0.0.7"}, "Wollen Sie wirklich diese IP entfernen?\n10.0.0.7"},
        {{"10.0.0.7", "2001:db8::1"}, "Wollen Sie wirklich diese 2 IPs entfernen?\n10.0.0.7\n2001:db8::1"},
        {{many.begin(), many.begin() + 10},
         "Wollen Sie wirklich diese 10 IPs entfernen?\n10.0.0.1\n10.0.0.2\n10.0.0.3\n10.0.0.4\n10.0.0.5\n10.0.0.6"
         "\n10.0.0.7\n10.0.0.8\n10.0.0.9\n10.0.0.10"},
        {many,
         "Wollen Sie wirklich diese 25 IPs entfernen?\n10.0.0.1\n10.0.0.2\n10.0.0.3\n10.0.0.4\n10.0.0.5\n10.0.0.6"
         "\n10.0.0.7\n10.0.0.8\n10.0.0.9\nund 16 weitere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Addresses.size());
        EXPECT_EQ(TUserGrid::RemovalQuestion(c.Addresses), c.Question);
    }
}

TEST_F(UserActionsTest, RemovesTheUsersSelectedWhenTheBoxOpenedWhileTrafficMovesTheRows)
{
    // Flows count only for addresses in a local subnet, so the traffic sent inside the box reaches
    // users .1 and .2.
    Daten.LocalSubnets = {"10.0.0"};
    AddUsers({{"10.0.0.1", 500}, {"10.0.0.2", 100}, {"10.0.0.3", 900}, {"10.0.0.4", 300}, {"10.0.0.5", 700}});
    // By download, largest first: .3 .5 .1 .4 .2
    Select({3, 0});  // .4 first, then .3
    QString question;
    std::vector<std::string> selectedAfterTraffic;
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // While the question is open, traffic puts .2 and .1 on top, a new user comes,
        // .3 goes offline and leaves the grid, and the display ticks: every row now
        // shows another user than before.
        SendFlow(TFlowDatagramBuilder(1)
                     .Add(Ip(8, 8, 8, 8), 443, Ip(10, 0, 0, 2), 50000, 5000)
                     .Add(Ip(8, 8, 8, 8), 443, Ip(10, 0, 0, 1), 50001, 1000)
                     .Bytes());
        SendMac("f0 10.0.0.6 f2 f3 02:00:00:00:00:06 f5 eth0\n");
        // Store index 1 is .2: 100 + 5000 = 5100; the new user .6 makes six; only then is the
        // traffic known to be in the store.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserDL.Text(1) == "5100" && Daten.UserCount() == 6; }, 5000));
        // Store index 2 is .3; with the box checked below, this takes .3 off the grid.
        Daten.UserMACTime[2] = "0";
        Child<QCheckBox>("CoolCheckRadioBox1")->setChecked(true);
        Tick();
        std::vector<std::string> shown;
        for (const TUserGridRow& row : Form->Users().Model().Rows())
            shown.push_back(row.IP);
        // .2 at 5100, .1 at 1500, .5 at 700, .4 at 300, then .6 with no traffic; .3 is gone.
        EXPECT_EQ(shown, (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.5", "10.0.0.4", "10.0.0.6"}));
        // Taken while the box is still open, to show the selection kept .4 by address although its
        // row moved and .3 vanished.
        selectedAfterTraffic = Form->Users().SelectedUserAddresses();
        box->button(QMessageBox::Yes)->click();
    });
    Form->Users().DieseIPentfernen1Click();
    // The question was built before the traffic, from the addresses selected then.
    EXPECT_EQ(question, "Wollen Sie wirklich diese 2 IPs entfernen?\n10.0.0.4\n10.0.0.3");
    EXPECT_EQ(selectedAfterTraffic, std::vector<std::string>{"10.0.0.4"}) << "the selection follows its users";
    EXPECT_EQ(Users(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.6"}))
        << "exactly the users named when the box opened, .3 too although it left the grid";
}

TEST_F(UserActionsTest, SelectionFollowsItsUsersAcrossTicks)
{
    // Store order .2 .1 .3, grid order .3 .1 .2, so store index 1 is .1 and starts on grid row 1.
    AddUsers({{"10.0.0.2", 100}, {"10.0.0.1", 500}, {"10.0.0.3", 900}});
    // .3 .1 .2; .1 selected and current.
    Grid->setCurrentIndex(Form->Users().Model().index(1, 0));
    ASSERT_EQ(Form->Users().SelectedUserAddresses(), std::vector<std::string>{"10.0.0.1"});
    // Each step changes the store, refreshes, and expects .1 still selected and current on the row
    // given.
    struct {
        const char* What;
        std::function<void()> Change;
        int Row;  // where .1 stands afterwards
    } const steps[] = {
        {"overtakes the others", [&] { Daten.UserDL.Set(1, "5000"); }, 0},
        {"falls back", [&] { Daten.UserDL.Set(1, "1"); }, 2},
        {"a user before it in the store leaves", [&] { Daten.RemoveUser(0); }, 1},
        {"new users come", [&] {
             // .7 with 9999 goes to the top, .8 with no download below .1's 1 octet: .7 .3 .1 .8,
             // .1 on row 2.
             Daten.AddUser("10.0.0.7", "02:00:00:00:00:07", "eth0", Now);
             Daten.UserDL.Set(Daten.UserDL.size() - 1, "9999");
             Daten.AddUser("10.0.0.8", "02:00:00:00:00:08", "eth0", Now);
         }, 2},
        {"the user sorts by address", [&] { Grid->sortByColumn(TUserGridModel::ColIP, Qt::DescendingOrder); }, 3},
    };
    // Steps run in order and build on each other: the descending sort by address at the end gives
    // .8 .7 .3 .1, so .1 on row 3.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.What);
        step.Change();
        Form->TimerShowingTimer();
        EXPECT_EQ(Form->Users().SelectedUserAddresses(), std::vector<std::string>{"10.0.0.1"});
        EXPECT_EQ(Grid->currentIndex().row(), step.Row);
        EXPECT_EQ(ShownAt(step.Row), "10.0.0.1");
    }
    // A selected user who leaves takes the selection with him.
    Daten.RemoveUser(Daten.UserIP.IndexOf("10.0.0.1"));
    Form->TimerShowingTimer();
    EXPECT_TRUE(Form->Users().SelectedUserAddresses().empty());
}

TEST_F(UserActionsTest, AnsweringNoOrSelectingNothingRemovesNothing)
{
    // Answering No must leave both users; the second half checks that an empty selection asks
    // nothing at all.
    AddUsers({{"10.0.0.1", 500}, {"10.0.0.2", 100}});
    Select({0});
    AnswerMessageBox(QMessageBox::No);
    Form->Users().DieseIPentfernen1Click();
    EXPECT_EQ(Users().size(), 2u);

    Grid->clearSelection();
    Form->Users().DieseIPentfernen1Click();  // no box at all: it would wait here for an answer
    EXPECT_EQ(Users().size(), 2u);
}

TEST_F(UserActionsTest, ContextMenuAndExtraMenuCarryTheirItems)
{
    // The context menu and the extra menu are found by object name; their item texts and order are
    // checked as shown.
    auto* popup1 = Form->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    ASSERT_NE(popup1, nullptr);
    ASSERT_EQ(popup1->actions().size(), 3);
    EXPECT_EQ(popup1->actions()[0]->text(), "Diese IP entfernen");
    EXPECT_EQ(popup1->actions()[1]->text(), "Verlauf");
    EXPECT_EQ(popup1->actions()[2]->text(), "Volumenlimit…");
    auto* popup2 = Form->findChild<QMenu*>(QStringLiteral("PopupMenu2"));
    ASSERT_NE(popup2, nullptr);
    QStringList items;
    for (QAction* action : popup2->actions())
        items << action->text();
    // The empty text is the separator before "Bericht…".
    EXPECT_EQ(items, (QStringList{"IP's entfernen mit <100 kB", "IP Traffic Counter auf 0 setzen",
                                  "Alle Clients entfernen", "", "Bericht…"}));
    EXPECT_EQ(Child<QPushButton>("CoolPopupButton1")->text(), "extra Funktionen");

    // The menu item itself runs the removal.
    AddUsers({{"10.0.0.1", 5}});
    Select({0});
    AnswerMessageBox(QMessageBox::Yes);
    // Triggering the action, not calling the handler, proves the menu item is connected to the
    // removal.
    popup1->actions()[0]->trigger();
    EXPECT_TRUE(Users().empty());
}

TEST_F(UserActionsTest, LowTrafficRemovalUsesTheWholeTable)
{
    // .6 is hidden before it is added, so it is in the store but not on the grid.
    Daten.HideIPs = {"10.0.0.6"};
    AddUsers({{"10.0.0.1", 102400}, {"10.0.0.2", 102399}, {"10.0.0.3", 0}, {"10.0.0.4", 50000},
              {"10.0.0.5", 200000}, {"10.0.0.6", 10}});
    // Store index 3 is .4: 50000 down plus 60000 up is 110000, above 102400, so upload counts with
    // download.
    Daten.UserUL.Set(3, "60000");  // 110,000 in all: stays
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    Form->Users().IPsentfernenmit100kB1Click();
    EXPECT_EQ(message, "Alle IPs mit weniger Traffic als 100 kB wurden aus der Liste \nentfernt!");
    // .1 with exactly 102400 stays, so the limit is strict; .2 and .3, neighbours in the store,
    // both go, as does the hidden .6.
    EXPECT_EQ(Users(), (std::vector<std::string>{"10.0.0.1", "10.0.0.4", "10.0.0.5"}))
        << "hidden users are removed too, consecutive ones both";

    // Nothing to remove: the message comes all the same.
    AnswerMessageBox(QMessageBox::Ok, &message);
    // Cleared so the check below sees the text of this second box, not the first one's.
    message.clear();
    Form->Users().IPsentfernenmit100kB1Click();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(Users().size(), 3u);
}

TEST_F(UserActionsTest, LowTrafficRemovalStopsAtADamagedCounter)
{
    // Store index 2 is .3, whose upload is made unreadable; .1 before it is low and .3 and .4
    // after it are low too.
    AddUsers({{"10.0.0.1", 5}, {"10.0.0.2", 500000}, {"10.0.0.3", 5}, {"10.0.0.4", 5}});
    Daten.UserUL.Set(2, "x");
    Form->Users().IPsentfernenmit100kB1Click();  // no information box: the error report instead
    EXPECT_TRUE(Form->ErrorReport().Showing());
    EXPECT_EQ(Form->ErrorReport().Text(), "'x' ist kein gültiger Integerwert");
    // .1 went before the damaged row was reached; .3 and .4 stay although below the limit, so the
    // removal stops at the bad value and keeps what it already removed.
    EXPECT_EQ(Users(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
}

TEST_F(UserActionsTest, ResettingTotalsKeepsTheIntervalCounters)
{
    // Download, upload and the interval counters `UserCDL` and `UserCUL` are set apart so each can
    // be checked separately.
    AddUsers({{"10.0.0.1", 5000}, {"10.0.0.2", 7000}});
    Daten.UserUL.Set(0, "42");
    Daten.UserCDL.Set(0, "77");
    Daten.UserCUL.Set(1, "88");
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    Form->Users().IPTrafficCounterauf0setzen1Click();
    EXPECT_EQ(message, "Traffic wurde auf 0 zurückgesetzt!");
    EXPECT_EQ(Daten.UserDL.Texts(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(Daten.UserUL.Texts(), (std::vector<std::string>{"0", "0"}));
    // Interval counters keep their values while the totals become zero; no user is removed.
    EXPECT_EQ(Daten.UserCDL.Text(0), "77");
    EXPECT_EQ(Daten.UserCUL.Text(1), "88");
    EXPECT_EQ(Users().size(), 2u);
}

TEST_F(UserActionsTest, RemovingAllClients)
{
    // The first call runs on an empty table and must still confirm.
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    Form->Users().AlleClientsentfernen1Click();
    EXPECT_EQ(message, "Alle Clients wurden entfernt!") << "also on an empty table";
    AddUsers({{"10.0.0.1", 5}, {"10.0.0.2", 5}});
    AnswerMessageBox(QMessageBox::Ok);
    Form->Users().AlleClientsentfernen1Click();
    EXPECT_TRUE(Users().empty());
    // The address is no longer found in the store at all, not only absent from the grid.
    EXPECT_EQ(Daten.UserIP.IndexOf("10.0.0.1"), -1);
}

TEST_F(UserActionsTest, DoubleClickOpensTheLogForThatAddress)
{
    // Grid order .2 then .1.
    AddUsers({{"10.0.0.1", 5}, {"10.0.0.2", 900}});
    TFormProtokoll& log = Form->FormProtokoll();
    Grid->clearSelection();
    // Without a selection a double click opens nothing.
    Form->Users().ProfGrid2DblClick();
    EXPECT_FALSE(log.isVisible());

    Select({1});
    Form->Users().ProfGrid2DblClick();
    EXPECT_TRUE(log.isVisible());
    // Row 1 is .1; the log opens filtered to it, refreshing by itself, which its button shows as
    // "Playing ...".
    EXPECT_EQ(log.FilterAddress(), ShownAt(1));
    EXPECT_TRUE(log.AutoRefresh());
    EXPECT_EQ(log.findChild<QPushButton*>(QStringLiteral("RefreshButton"))->text(), "Playing ...");

    // "Protokoll" opens it for everyone again.
    log.close();
    // Every push button with this text is clicked; the log must come back unfiltered and without
    // automatic refresh.
    for (QPushButton* button : Form->findChildren<QPushButton*>())
        if (button->text() == "Protokoll")
            button->click();
    EXPECT_TRUE(log.isVisible());
    EXPECT_EQ(log.FilterAddress(), "");
    EXPECT_FALSE(log.AutoRefresh());
}

TEST_F(UserActionsTest, DoubleClickOpensTheLogOfTheUserClicked)
{
    AddUsers({{"10.0.0.1", 500}, {"10.0.0.2", 100}, {"10.0.0.3", 900}});
    // .3 .1 .2
    TFormProtokoll& log = Form->FormProtokoll();
    QWidget* viewport = Grid->viewport();
    // Recomputed at each call from the current model, so after a re-sort it points at whatever
    // user now stands on that row.
    auto at = [&](int row) { return Grid->visualRect(Form->Users().Model().index(row, 0)).center(); };

    // The first click hits .3; a tick puts .2 under the pointer before the second click.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at(0));
    // Store index 1 is .2; 90000 puts it on top under the pointer.
    Daten.UserDL.Set(1, "90000");
    Form->TimerShowingTimer();
    ASSERT_EQ(ShownAt(0), "10.0.0.2");
    // The double click lands on a different user than the first click, so it must not count as
    // one.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(0));
    EXPECT_FALSE(log.isVisible()) << "two clicks on two users are no double click";
    EXPECT_EQ(Form->Users().SelectedUserAddresses(), std::vector<std::string>{"10.0.0.2"}) << "the second click chose .2";

    // With several users selected, the one double-clicked counts, not the first selected.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, at(2));
    ASSERT_EQ(Form->Users().SelectedUserAddresses(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ControlModifier, at(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, at(2));
    ASSERT_TRUE(log.isVisible());
    // The log follows the user under the double click, .1, not .2 selected before it.
    EXPECT_EQ(log.FilterAddress(), "10.0.0.1");
    log.close();
}

TEST_F(UserActionsTest, ProtokollListsEveryoneAtOnceAfterAFilteredLog)
{
    // Local subnet set so the flows are counted and logged as the users' traffic.
    Daten.LocalSubnets = {"10.0.0"};
    AddUsers({{"10.0.0.1", 5}, {"10.0.0.2", 900}});
    SendFlow(TFlowDatagramBuilder(1)
                 .Add(Ip(10, 0, 0, 2), 40000, Ip(8, 8, 8, 8), 443, 2048)
                 .Add(Ip(10, 0, 0, 1), 40001, Ip(8, 8, 8, 8), 80, 1024)
                 .Bytes());
    // Store index 0 is .1, whose 1024 upload arrives with the second record; waiting on it means
    // both records are in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserUL.Text(0) == "1024"; }, 5000));
    TFormProtokoll& log = Form->FormProtokoll();
    // Grid row 0 is .2 with 900 down, the larger download.
    Select({0});  // .2
    Form->Users().ProfGrid2DblClick();
    ASSERT_TRUE(log.isVisible());
    ASSERT_EQ(log.Grid().Rows().size(), 1u);
    EXPECT_EQ(log.Grid().Rows()[0].SrcIP, "10.0.0.2");

    // The log stays open and "Protokoll" lifts the filter: the list follows at once,
    // also with automatic refresh switched off.
    log.SetAutoRefresh(false);
    for (QPushButton* button : Form->findChildren<QPushButton*>())
        if (button->text() == "Protokoll")
            button->click();
    EXPECT_EQ(log.FilterAddress(), "");
    // The log always shows 150 rows, filled or not.
    ASSERT_EQ(log.Grid().Rows().size(), 150u) << "the whole ring, unfilled entries too";
    // .1 is the later record of the datagram, so newest first puts it above .2.
    EXPECT_EQ(log.Grid().Rows()[0].SrcIP, "10.0.0.1") << "newest first";
    EXPECT_EQ(log.Grid().Rows()[1].SrcIP, "10.0.0.2");
    log.close();
}

TEST_F(UserActionsTest, RouterRowChoosesThePortCharts)
{
    // Four routers, each refreshed into the router grid `ProfGrid1`.
    for (int r = 0; r < 4; ++r)
        Daten.AddRouter("10.9.0." + std::to_string(r), 1, Now);
    Form->TimerShowingTimer();
    Child<QTableView>("ProfGrid1")->selectRow(2);
    EXPECT_EQ(Form->SelectedRouter, 2);
    // The label follows the selected router only after the next refresh.
    Form->TimerShowingTimer();
    EXPECT_EQ(LabelText("CoolLabel1"), "10.9.0.2");
}

TEST_F(UserActionsTest, DeviceIPv6AddressesShowAsCountAndTooltipWhileTheKeyStays)
{
    AddUsers({{"10.0.0.1", 500}, {"10.0.0.2", 100}, {"10.0.0.3", 900}});
    // Store index 1 is .2; its three IPv6 addresses are learned out of order.
    for (const char* address : {"2001:db8::2:1", "2001:db8::2:3", "2001:db8::2:2"})
        ASSERT_TRUE(Daten.LearnIPv6(1, *TIpAddress::Parse(address), Now));
    Form->TimerShowingTimer();
    // Sorted by download: .3 .1 .2.
    ASSERT_EQ(ShownAt(2), "10.0.0.2");
    const TUserGridModel& grid = Form->Users().Model();
    const QModelIndex cell = grid.index(2, TUserGridModel::ColIP);
    // The cell shows the IPv4 key with the count of IPv6 addresses, the key role keeps the bare
    // address, and the tooltip lists the IPv6 addresses sorted.
    EXPECT_EQ(cell.data().toString(), "10.0.0.2 +3");
    EXPECT_EQ(cell.data(TUserGridModel::KeyRole).toString(), "10.0.0.2");
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), "IPv6:\n2001:db8::2:1\n2001:db8::2:2\n2001:db8::2:3");
    EXPECT_EQ(grid.index(0, TUserGridModel::ColIP).data().toString(), "10.0.0.3") << "no mark without IPv6";
    EXPECT_TRUE(grid.index(0, TUserGridModel::ColIP).data(Qt::ToolTipRole).isNull());

    // Sorting by address goes by the address, not by the mark; the selection follows its user.
    Select({2});
    // Ascending by address gives .1 .2 .3; the selected .2 moves from row 2 to row 1.
    Grid->sortByColumn(TUserGridModel::ColIP, Qt::AscendingOrder);
    ASSERT_EQ(ShownAt(0), "10.0.0.1");
    ASSERT_EQ(ShownAt(1), "10.0.0.2");
    ASSERT_EQ(ShownAt(2), "10.0.0.3");
    EXPECT_EQ(Grid->selectionModel()->selectedRows(), QModelIndexList{grid.index(1, 0)});

    // The actions on selected rows name the user by its key.
    QString question;
    AnswerMessageBox(QMessageBox::Yes, &question);
    Form->Users().DieseIPentfernen1Click();
    EXPECT_EQ(question, "Wollen Sie wirklich diese IP entfernen?\n10.0.0.2");
    EXPECT_EQ(Users(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
}

// The local history sees every octet once, whatever the user actions do between two of
// its periodic writes: a reset of the totals, a removal of everyone, a device that
// comes back with fresh totals.
TEST_F(UserActionsTest, HistoryKeepsEveryOctetOnceAcrossResetAndRemoval)
{
    // 1000 octets exist before the reset, 500 between the reset and the removal, 200 after the
    // user comes back.
    AddUsers({{"192.168.1.5", 1000}});
    AnswerMessageBox(QMessageBox::Ok);
    Form->Users().IPTrafficCounterauf0setzen1Click();
    Daten.UserDL.Set(0, "500");
    AnswerMessageBox(QMessageBox::Ok);
    Form->Users().AlleClientsentfernen1Click();
    AddUsers({{"192.168.1.5", 200}});
    // Closing and destroying the form writes the last 200, which no explicit write covered.
    Form->close();
    Form.reset();

    // 1000 + 500 + 200 = 1700: each span counted once, none lost to the reset or the removal.
    EXPECT_EQ(SqliteColumn(Dir.File("vexal-history.sqlite"),
                           QStringLiteral("select sum(dloktets) from traffic where ip = '192.168.1.5'")),
              std::vector<std::string>{std::to_string(1000 + 500 + 200)});
}

// A known address announced with another MAC is another client: its row is replaced.
// The local history still sees every octet once, the old client's since the last
// periodic write included, each under its own MAC.
TEST_F(UserActionsTest, HistoryKeepsEveryOctetOnceAcrossAMacChange)
{
    Daten.LocalSubnets = {"192.168.1"};
    // The first MAC for .5; the wait makes sure the user exists before flows come.
    SendMac("f0 192.168.1.5 f2 f3 02:00:00:00:00:0a f5 eth0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 1; }, 5000));
    auto download = [&](std::uint32_t sequence, std::uint32_t octets, const std::string& total) {
        SendFlow(TFlowDatagramBuilder(sequence).Add(Ip(8, 8, 8, 8), 443, Ip(192, 168, 1, 5), 50000, octets).Bytes());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserDL.Text(0) == total; }, 5000));
    };
    download(1, 1000, "1000");
    // Writes the 1000 so far; the 500 that follows is only in the old client's totals when its row
    // is replaced.
    Form->Collector().HistoryKeeper().Record();  // the periodic write
    download(2, 500, "1500");
    SendMac("f0 192.168.1.5 f2 f3 02:00:00:00:00:0b f5 eth0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserMAC[0] == "02:00:00:00:00:0b"; }, 5000));
    // The replaced row starts from zero, so the 500 would be lost if the replacement did not write
    // it under the old MAC.
    ASSERT_EQ(Daten.UserDL.Text(0), "0") << "the new client starts afresh";
    download(3, 200, "200");
    Form->close();
    Form.reset();

    const std::vector<std::string> perMac = SqliteColumn(
        Dir.File("vexal-history.sqlite"),
        QStringLiteral("select mac || '=' || sum(dloktets) from traffic where ip = '192.168.1.5' group by mac order by mac"));
    // Old MAC 1000 + 500 = 1500, new MAC 200.
    EXPECT_EQ(perMac, (std::vector<std::string>{"02:00:00:00:00:0a=1500", "02:00:00:00:00:0b=200"}));
}

// A flood of replacements (the MACs of 21 addresses taking turns, as a LAN host can
// send them, with traffic in between) leaves the local history with every octet once
// per address; the history's waiting work stays one sum per device, not a table per
// replacement.
TEST_F(UserActionsTest, HistoryHoldsEveryOctetOnceAfterAFloodOfReplacements)
{
    Daten.LocalSubnets = {"192.168.1"};
    // Handlers are called directly, without sockets, so each announcement and flow is handled
    // before the next step.
    TCollector& core = Form->Collector();
    std::map<std::string, std::int64_t> truth;
    std::uint32_t sequence = 1;
    std::size_t mostWaiting = 0;
    for (int i = 0; i < 20'000; ++i) {
        // Hosts 10 to 30 in turn; every 21 steps the MAC flips between 0a and 0b, so from the
        // second round on each announcement replaces the client.
        const int host = 10 + i % 21;
        const std::string ip = "192.168.1." + std::to_string(host);
        const std::string text = "f0 " + ip + " f2 f3 02:00:00:00:00:" + ((i / 21) % 2 ? "0a" : "0b") + " f5 eth0";
        core.NMUDP2DataReceived({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, "192.168.1.1");
        // 100 to 112 octets per flow, summed per address in `truth`.
        const std::uint32_t octets = 100 + static_cast<std::uint32_t>(i % 13);
        const std::vector<std::uint8_t> flow = TFlowDatagramBuilder(sequence++)
                                                   .Add(Ip(8, 8, 8, 8), 443, Ip(192, 168, 1, static_cast<std::uint8_t>(host)),
                                                        50000, octets)
                                                   .Bytes();
        core.NMUDP1DataReceived(flow, "192.168.1.1");
        truth[ip] += octets;
        // The largest number of departed clients the history held waiting over the whole run.
        mostWaiting = std::max(mostWaiting, core.HistoryKeeper().History()->DepartedWaiting());
    }
    EXPECT_EQ(Daten.UserCount(), 21u);
    // At most two waiting entries per address for 21 addresses, however many replacements
    // occurred.
    EXPECT_LE(mostWaiting, 42u);
    Form->close();
    Form.reset();

    std::vector<std::string> expected;
    for (const auto& [ip, octets] : truth)
        expected.push_back(ip + "=" + std::to_string(octets));
    EXPECT_EQ(SqliteColumn(Dir.File("vexal-history.sqlite"),
                           QStringLiteral("select ip || '=' || sum(dloktets) from traffic group by ip order by ip")),
              expected);
}

// A device counted by its IPv6 address until its IPv4 address is announced becomes
// one row under the IPv4 address, with the totals it had: the history goes on from
// what it had written for the IPv6 row, so nothing is written twice.
TEST_F(UserActionsTest, HistoryKeepsEveryOctetOnceWhenAnIPv6DeviceGetsItsIPv4Address)
{
    // Both an IPv4 and an IPv6 local subnet, so either address makes the device a user.
    Daten.LocalSubnets = {"192.168.1", "2001:db8:1::/64"};
    SendMac("f0 2001:db8:1::5 f2 f3 02:00:00:00:00:0a f5 eth0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 1; }, 5000));
    ASSERT_EQ(Daten.UserIP[0], "2001:db8:1::5");
    Daten.UserDL.Set(0, "1000");
    // The periodic write, done before the next (minutes apart, they never meet; a
    // write recorded while one waits would join it).
    Form->Collector().HistoryKeeper().Record();
    // Waits so the write of 1000 is done and the next one is a write of its own, not joined to
    // this one.
    Form->Collector().HistoryKeeper().History()->WaitForWrites();
    Daten.UserDL.Set(0, "1500");
    // The IPv4 announcement with the same MAC turns the IPv6 row into the IPv4 row.
    SendMac("f0 192.168.1.5 f2 f3 02:00:00:00:00:0a f5 eth0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserCount() == 1 && Daten.UserIP[0] == "192.168.1.5"; }, 5000));
    ASSERT_EQ(Daten.UserDL.Text(0), "1500") << "the IPv4 row takes the device's totals";
    // Writes 1500 - 1000 = 500 under the IPv4 address, going on from what the IPv6 row had
    // written.
    Form->Collector().HistoryKeeper().Record();
    Form->Collector().HistoryKeeper().History()->WaitForWrites();
    // The last 200 reach the file at shutdown, making 500 + 200 = 700 for the IPv4 address.
    Daten.UserDL.Set(0, "1700");
    Form->close();
    Form.reset();

    const std::vector<std::string> perAddress =
        SqliteColumn(Dir.File("vexal-history.sqlite"), QStringLiteral("select ip || '=' || sum(dloktets) from traffic"
                                                                      " where mac = '02:00:00:00:00:0a' group by ip order by ip"));
    // The IPv6 address keeps its 1000 alone; 1500 written under both would have shown double
    // counting.
    EXPECT_EQ(perAddress, (std::vector<std::string>{"192.168.1.5=700", "2001:db8:1::5=1000"}));
}

// "Verlauf" on a user shows that device's traffic from the history file, what was
// counted up to the click included: today's bar and the totals of every period.
TEST_F(UserActionsTest, VerlaufShowsTheSelectedDevicesTraffic)
{
    // 3 MiB download and, set below, 1 MiB upload for .5, so its row's totals differ from .6's.
    AddUsers({{"192.168.1.5", 3 * 1024 * 1024}, {"192.168.1.6", 1024 * 1024}});
    Daten.UserUL.Set(0, std::to_string(1024 * 1024));
    Form->TimerShowingTimer();
    // Finds .5's grid row rather than assuming its place.
    const int row = Form->Users().Model().Rows()[0].IP == "192.168.1.5" ? 0 : 1;
    Select({row});
    Form->Users().VerlaufClick();
    TFormVerlauf& verlauf = Form->FormVerlauf();
    EXPECT_TRUE(verlauf.isVisible());
    EXPECT_TRUE(verlauf.Caption().contains("192.168.1.5")) << verlauf.Caption().toStdString();
    // In every period the last row is "Summe" with upload in column 1 and download in column 2;
    // the totals include traffic never written explicitly, so the window reads what was counted up
    // to the click.
    for (int p = 0; p < TFormVerlauf::PeriodCount; ++p) {
        SCOPED_TRACE(p);
        QTableWidget& table = verlauf.Table(static_cast<TFormVerlauf::TPeriod>(p));
        const int last = table.rowCount() - 1;
        ASSERT_GE(last, 1);
        EXPECT_EQ(table.item(last, 0)->text(), "Summe");
        EXPECT_EQ(table.item(last, 1)->text(), "1.000");
        EXPECT_EQ(table.item(last, 2)->text(), "3.000");
    }
    // 48 hours and 60 days, each plus the "Summe" row.
    EXPECT_EQ(verlauf.Table(TFormVerlauf::Hours).rowCount(), 48 + 1);
    EXPECT_EQ(verlauf.Table(TFormVerlauf::Days).rowCount(), 60 + 1);
    const std::vector<TBar>& bars = verlauf.Chart(TFormVerlauf::Hours).Bars();
    ASSERT_FALSE(bars.empty());
    EXPECT_DOUBLE_EQ(bars.back().Value, 3.0) << "the current hour's download, last";
}

// The log window opens the same history: "Verlauf" there shows the device of the
// selected flow, with what was counted up to the click.
TEST_F(UserActionsTest, VerlaufFromTheLogWindowShowsTheFlowsDevice)
{
    Daten.LocalSubnets = {"192.168.1"};
    AddUsers({{"192.168.1.5", 3 * 1024 * 1024}, {"192.168.1.6", 1024}});
    // A flow so the log has an entry for .5 to select.
    SendFlow(TFlowDatagramBuilder(1).Add(Ip(192, 168, 1, 5), 40000, Ip(8, 8, 8, 8), 443, 1024 * 1024).Bytes());
    // Store index 0 is .5; its upload equals the flow's 1 MiB once the flow is counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Daten.UserUL.Text(0) == std::to_string(1024 * 1024); }, 5000));
    for (QPushButton* button : Form->findChildren<QPushButton*>())
        if (button->text() == "Protokoll")
            button->click();
    TFormProtokoll& log = Form->FormProtokoll();
    ASSERT_TRUE(log.isVisible());
    ASSERT_EQ(log.Grid().Rows()[0].SrcIP, "192.168.1.5");
    log.findChild<QTableView*>(QStringLiteral("FlowGrid"))->selectRow(0);
    log.findChild<QPushButton*>(QStringLiteral("VerlaufButton"))->click();

    TFormVerlauf& verlauf = Form->FormVerlauf();
    ASSERT_TRUE(verlauf.isVisible());
    // The caption names the address and the MAC every user gets from `AddUsers`.
    EXPECT_EQ(verlauf.Caption(), "Verlauf von 192.168.1.5 (02:00:00:00:00:01)");
    QTableWidget& hours = verlauf.Table(TFormVerlauf::Hours);
    const int last = hours.rowCount() - 1;
    EXPECT_EQ(hours.item(last, 0)->text(), "Summe");
    EXPECT_EQ(hours.item(last, 1)->text(), "1.000");
    EXPECT_EQ(hours.item(last, 2)->text(), "3.000");
    log.close();
}
