#include "MainFormFixture.h"
#include "TOnlineRule.h"
#include "TSlicedJob.h"
#include "TUserGridModel.h"
#include "UserAges.h"
#include "UserRows.h"

#include <QCheckBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {
// A stamp `age` units (1/75,000 of a day) before `now`.
std::string StampBefore(const TLocalTime& now, double age)
{
    const double serial = now.Serial() - age / 75'000.0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", serial);
    return buffer;
}

std::string UserAddress(int i)
{
    return "10.0." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
}

// Users with totals, interval traffic, names and a spread of flow and announcement ages.
void AddUsers(TDaten& d, int from, int to, const TLocalTime& now)
{
    for (int i = from; i < to; ++i) {
        d.AddUser(UserAddress(i), "02:00:00:00:00:01", i % 3 ? "eth1" : "wlan0", now);
        const auto row = static_cast<std::size_t>(d.UserCount() - 1);
        d.SetUserName(row, "Client " + std::to_string(i));
        d.UserDL.Set(row, std::to_string(1'000'003LL * (i % 977)));
        d.UserUL.Set(row, std::to_string(7'919LL * (i % 331)));
        d.UserCDL.Set(row, std::to_string(50'000 + i));
        d.UserLastTime[row] = StampBefore(now, i % 700);
        d.UserMACTime[row] = StampBefore(now, i % 250);
    }
}

// The window's ticks as its timers run them, each part one event, every part cut as
// short as it goes (so a few thousand users give many parts).
class SlicedTickTest : public MainFormTest {
protected:
    static constexpr int Users = 5000;

    void SetUp() override
    {
        MainFormTest::SetUp();
        ShowWithoutTicks();
        Form->Collector().Timer(QStringLiteral("TimerOnline")).SetEnabled(false);
        Form->TickSteps().SetBudget(std::chrono::milliseconds(0));
        Form->Collector().OnlineSteps().SetBudget(std::chrono::milliseconds(0));
        Daten.LocalSubnets = {"10"};
    }
    // The store and the grid as at the start of every case: users, every one shown in
    // the order the window starts with, after a whole tick.
    void Reset()
    {
        Daten.ApplyFilters({Daten.LocalSubnets, Daten.LocalIPs, {}, {}});
        Daten.ClearUsers();
        AddUsers(Daten, 0, Users, Now);
        Child<QCheckBox>("CoolCheckRadioBox1")->setChecked(true);
        Form->Users().Model().sort(TUserGridModel::ColDL, Qt::DescendingOrder);
        RunToEnd();
        Form->Collector().OnlineRule().Apply(Now);
        Form->TimerShowingTimer();
        RunToEnd();
    }
    void StartTicks()
    {
        emit Form->Timer(QStringLiteral("TimerOnline")).Timeout();
        emit Form->Timer(QStringLiteral("TimerShowing")).Timeout();
    }
    bool Running() const { return Form->TickRunning() || Form->Collector().OnlineRule().Passing(); }
    void RunParts(int parts)
    {
        for (int k = 0; k < parts && Running(); ++k)
            QApplication::processEvents();
    }
    void RunToEnd()
    {
        // Bounded, so that a tick that never ends fails rather than hangs.
        for (int k = 0; k < 100'000 && Running(); ++k)
            QApplication::processEvents();
        ASSERT_FALSE(Form->TickRunning());
        ASSERT_FALSE(Form->Collector().OnlineRule().Passing());
    }

    // Rows by address, as the grid shows them and as a whole pass over the store gives
    // them (the billing period's use comes from the history, which is not the point here).
    static std::vector<TUserGridRow> ByAddress(std::vector<TUserGridRow> rows)
    {
        for (TUserGridRow& row : rows)
            row.Month = -1;
        std::sort(rows.begin(), rows.end(), [](const TUserGridRow& a, const TUserGridRow& b) { return a.IP < b.IP; });
        return rows;
    }
    std::vector<TUserGridRow> Shown() const
    {
        const TUserGridRows rows = Form->Users().Model().Rows();
        std::vector<TUserGridRow> shown;
        for (const TUserGridRow& row : rows)
            shown.push_back(row);
        return ByAddress(std::move(shown));
    }
    std::vector<TUserGridRow> WholePass() const
    {
        std::vector<TUserGridRow> rows;
        const TUserRowsOutcome outcome =
            BuildUserRows(Daten, Now, Child<QCheckBox>("CoolCheckRadioBox1")->isChecked(), rows);
        EXPECT_TRUE(outcome.Complete);
        rows.resize(outcome.Shown);
        return ByAddress(std::move(rows));
    }
    // Each row at or after the one before it by the chosen numeric column.
    bool InOrder() const
    {
        const TUserGridModel& model = Form->Users().Model();
        const TUserGridRows rows = model.Rows();
        const auto value = [&](const TUserGridRow& row) {
            return model.SortColumn() == TUserGridModel::ColUL ? row.UL : row.DL;
        };
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const bool ascending = model.SortOrder() == Qt::AscendingOrder;
            if (ascending ? value(rows[i]) < value(rows[i - 1]) : value(rows[i]) > value(rows[i - 1]))
                return false;
        }
        return true;
    }
};
}

// Whatever happens between two parts of a tick, the grid shows after the next tick what a
// whole pass over the store gives: the same rows with the same values, in the order
// chosen; the statuses are those of a whole pass of the online rule.
TEST_F(SlicedTickTest, AfterTheNextTickTheGridShowsWhatAWholePassGives)
{
    struct {
        const char* Name;
        std::function<void()> Between;
    } const cases[] = {
        {"nothing", [] {}},
        {"charges",
         [this] {
             for (std::size_t i = 0; i < Users; i += 7) {
                 Daten.UserDL.Add(i, 1'500);
                 Daten.UserCUL.Add(i, 40);
                 Daten.UserLastTime[i] = StampBefore(Now, 0);
             }
         }},
        {"time goes on", [this] { Now.MsOfDay += 40'000; }},
        {"announcements",
         [this] {
             for (std::size_t i = 100; i < Users; i += 250)
                 Daten.AnnounceUser(i, "eth9", Now);
         }},
        {"names", [this] { Daten.SetUserName(4'321, "Drucker"); }},
        {"removals",
         [this] {
             Daten.RemoveUser(4'000);
             Daten.RemoveUser(17);
         }},
        {"new users", [this] { AddUsers(Daten, Users, Users + 3, Now); }},
        {"sort changed", [this] { Form->Users().Model().sort(TUserGridModel::ColUL, Qt::AscendingOrder); }},
        {"hide lists changed",
         [this] {
             Daten.ApplyFilters({Daten.LocalSubnets, Daten.LocalIPs, {"10.0.3"}, {"10.0.0.9"}});
         }},
        {"online only off", [this] { Child<QCheckBox>("CoolCheckRadioBox1")->setChecked(false); }},
        {"a whole tick",
         [this] {
             Daten.UserDL.Add(3, 77);
             Form->TimerShowingTimer();
         }},
    };
    // Cut in the online pass and the look at the users, at the step that places the
    // changed rows, and late in the tick.
    for (const int parts : {1, 3, 5, 7}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " after " + std::to_string(parts) + " parts");
            Reset();
            for (std::size_t i = 0; i < Users; i += 3)
                Daten.UserDL.Add(i, 900);
            StartTicks();
            RunParts(parts);
            c.Between();
            RunToEnd();
            // The display reads the statuses as far as the online pass that runs beside
            // it has written them: a status moved by the clock shows one tick later.
            for (int tick = 0; tick < 2; ++tick) {
                StartTicks();
                RunToEnd();
            }

            TDaten whole = Daten;
            ApplyOnlineRule(whole, Now);
            EXPECT_EQ(Daten.UserStatus, whole.UserStatus);
            EXPECT_TRUE(Shown() == WholePass());
            EXPECT_TRUE(InOrder());
        }
    }
}

// The online rule's pass in parts writes what a whole pass writes for every user there
// was when it began, also when users went or came between two parts.
TEST(OnlineRuleInParts, WritesWhatAWholePassWrites)
{
    const TLocalTime now = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);
    struct {
        const char* Name;
        std::function<void(TDaten&)> Between;
    } const cases[] = {
        {"nothing", [](TDaten&) {}},
        {"a user removed", [](TDaten& d) { d.RemoveUser(10); }},
        {"a user removed late", [](TDaten& d) { d.RemoveUser(9'000); }},
        {"users added", [&](TDaten& d) { AddUsers(d, 10'000, 10'010, now); }},
        {"stamps written", [&](TDaten& d) { d.UserMACTime[5'000] = StampBefore(now, 500); }},
    };
    for (const int parts : {1, 2, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " after " + std::to_string(parts) + " parts");
            TDaten d;
            d.LocalSubnets = {"10"};
            AddUsers(d, 0, 10'000, now);
            TOnlineRule rule(d);
            rule.Begin(now);
            const auto past = TOnlineRule::TClock::now();
            for (int k = 0; k < parts; ++k)
                EXPECT_FALSE(rule.Step(past));
            c.Between(d);
            const std::size_t judged = std::min<std::size_t>(d.UserCount(), 10'000);
            while (!rule.Step(past)) { }
            EXPECT_FALSE(rule.Passing());
            TDaten whole = d;
            ApplyOnlineRule(whole, now);
            const std::vector<std::string> expected(whole.UserStatus.begin(), whole.UserStatus.begin() + judged);
            const std::vector<std::string> written(d.UserStatus.begin(), d.UserStatus.begin() + judged);
            // A stamp written behind the pass is judged by the next one, as one written
            // after a whole pass.
            if (std::string(c.Name) == "stamps written" && parts > 2)
                continue;
            EXPECT_EQ(written, expected);
        }
    }
}
