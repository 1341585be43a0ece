// This billing period in sight: the user grid's "Monat" and its limit cell show the
// history's period use (the figure the web page's device list shows), the limit cell's
// tooltip the period, what is left and a projection; the limit dialog names the device
// and shows its use and the period; a marked name keeps its whole-name tooltip; the
// limit's message names a device without a name by address and MAC, the MAC once.
#include "DeviceList.h"
#include "DeviceUse.h"
#include "DisplayNumbers.h"
#include "GridStyle.h"
#include "LimitTexts.h"
#include "MainFormFixture.h"
#include "TCollector.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "TFormVolumenlimit.h"
#include "THistoryKeeper.h"
#include "TLocalHistory.h"
#include "TUserGrid.h"
#include "TUserGridModel.h"
#include "UserRows.h"

#include <QComboBox>
#include <QHeaderView>

#include <gtest/gtest.h>

namespace {
// Selects the grid's first row alone, whatever modifier keys an earlier test left pressed
// (selectRow would toggle it under Ctrl).
void SelectFirstRow(QTableView& grid)
{
    grid.selectionModel()->select(grid.model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

constexpr std::int64_t MB = 1'048'576;
constexpr std::int64_t GB = 1024 * MB;
const std::string Mac = "02:00:00:00:00:07";

TLocalTime At(int year, int month, int day, int hour = 12)
{
    return TLocalTime::FromCivil(year, month, day, hour, 0, 0);
}

struct TPeriodCase {
    int BillingDay;
    std::int64_t Use;
    const char* Period;
};

class PeriodUseTest : public MainFormTest, public ::testing::WithParamInterface<TPeriodCase> {
protected:
    THistoryKeeper& History() const { return Form->Collector().HistoryKeeper(); }
    // As the collector writes: a table at the start of the hour, the traffic, and a
    // table within the hour that books it.
    void Book(TLocalTime hour, std::int64_t octets)
    {
        Now = hour;
        History().Record();
        Daten.UserDL.Add(0, octets);
        Now.MsOfDay += 30 * 60'000;
        History().Record();
        History().History()->WaitForWrites();
    }
    QString Cell(int column) const { return Form->Users().Model().index(0, column).data().toString(); }
};
}

// A device that booked 100 MB on 10 December, 300 MB on the 16th and 50 MB this morning
// (the 20th), and counted 7 MB since the history's last write; limit 1 GB.
const TPeriodCase PeriodCases[] = {
    {1, 457 * MB, "01.12.2026 bis 31.12.2026"},
    {15, 357 * MB, "15.12.2026 bis 14.01.2027"},
    {31, 457 * MB, "01.12.2026 bis 31.12.2026"},  // beyond 28 counts as 1
    {20, 57 * MB, "20.12.2026 bis 19.01.2027"},  // the period begins today
};

TEST_P(PeriodUseTest, MonthAndLimitAreTheHistorysPeriodUse)
{
    const TPeriodCase& c = GetParam();
    {
        Now = At(2026, 12, 1);
        ShowWithoutTicks();
        TExtraSettings extra = Form->Collector().ExtraSettings();
        extra.BillingDay = c.BillingDay;
        Form->Collector().ApplyExtraSettings(extra);
        ASSERT_FALSE(History().Path().isEmpty()) << "the history is on";
        Daten.AddUser("192.168.1.7", Mac, "eth0", Now);
        History().Record();
        Book(At(2026, 12, 10), 100 * MB);
        Book(At(2026, 12, 16), 300 * MB);
        Book(At(2026, 12, 20, 9), 50 * MB);
        Now = At(2026, 12, 20);
        Daten.UserDL.Add(0, 7 * MB);
        TDeviceLimits& limits = Form->Collector().DeviceAlerts().Limits();
        ASSERT_TRUE(limits.SetLimit(Mac, GB, Now));

        // The history's period use, as the web page's device list works it out.
        THistoryUse reference(History().Path());
        reference.Refresh({Now.Day, BillingPeriodOf(c.BillingDay, Now.Day), 1});
        const auto uses = reference.UseOf(TakeDeviceList(Daten));
        ASSERT_TRUE(uses) << reference.Error().toStdString();
        const std::int64_t use = (*uses)[0].Month;
        EXPECT_EQ(use, c.Use);

        const QString month = DisplayMegabytes(static_cast<double>(use)) + QStringLiteral(" MB");
        const QString limit = LimitCellText(use, GB);
        // The history's writes are told through the event loop; the grid reads on a
        // thread of its own.
        const bool shown = QTest::qWaitFor(
            [&] {
                limits.Check(Now);
                Form->TimerShowingTimer();
                Form->Users().PeriodUse().WaitForRead();
                Form->TimerShowingTimer();
                return Cell(TUserGridModel::ColMonth) == month && Cell(TUserGridModel::ColLimit) == limit;
            },
            10'000);
        EXPECT_TRUE(shown);
        EXPECT_EQ(Cell(TUserGridModel::ColMonth), month);
        EXPECT_EQ(Cell(TUserGridModel::ColLimit), limit);
        EXPECT_EQ(limits.StateOf(Mac)->Use, use) << "the limit counts the same use";
        const QString tip = Form->Users().Model().index(0, TUserGridModel::ColLimit).data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("Abrechnungszeitraum ") + QLatin1String(c.Period)))
            << tip.toStdString();
        // Beside the totals.
        auto* grid = Child<QTableView>("ProfGrid2");
        EXPECT_FALSE(grid->isColumnHidden(TUserGridModel::ColMonth));
        EXPECT_EQ(grid->horizontalHeader()->visualIndex(TUserGridModel::ColMonth),
                  grid->horizontalHeader()->visualIndex(TUserGridModel::ColDL) + 1);
        EXPECT_EQ(Form->Users().Model().headerData(TUserGridModel::ColMonth, Qt::Horizontal).toString(), "Monat");

        // The dialog names the device (no name: address and MAC) with its use and period.
        SelectFirstRow(*grid);
        Form->Users().VolumenlimitClick();
        auto* dialog = Form->Users().findChild<TFormVolumenlimit*>(QStringLiteral("FormVolumenlimit"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->DeviceText(), "Gerät: 192.168.1.7 (02:00:00:00:00:07)");
        EXPECT_EQ(dialog->PeriodText(), QStringLiteral("Abrechnungszeitraum: ") + QLatin1String(c.Period));
        EXPECT_EQ(dialog->UseText(), QStringLiteral("Verbraucht in diesem Zeitraum: ") + UseText(use));
        EXPECT_EQ(dialog->Unit().currentText(), "GB");
        dialog->reject();
        dialog->setObjectName(QString());  // the next look-up finds the next dialog
        // A device with a name is named by it.
        Daten.SetUserName(0, "Laptop");
        Form->TimerShowingTimer();
        SelectFirstRow(*grid);
        Form->Users().VolumenlimitClick();
        dialog = Form->Users().findChild<TFormVolumenlimit*>(QStringLiteral("FormVolumenlimit"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->DeviceText(), "Gerät: Laptop");
        dialog->reject();
    }
}

INSTANTIATE_TEST_SUITE_P(BillingDays, PeriodUseTest, ::testing::ValuesIn(PeriodCases),
                         [](const ::testing::TestParamInfo<TPeriodCase>& tested) {
                             return "day" + std::to_string(tested.param.BillingDay);
                         });

// The limit cell, its tooltip and the dialog's figures, without a window.
TEST(LimitTexts, CellTooltipAndProjection)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const TBillingPeriod december = BillingPeriodOf(1, At(2026, 12, 10).Day);
    const std::int64_t nineAndAHalfGB = 19 * GB / 2;
    const struct {
        const char* What;
        std::int64_t Use, Limit;
        TLocalTime Now;
        QLocale Locale;
        const char *Cell, *Tip;
    } cases[] = {
        {"9.5 of 20 GB on the 10th at noon", nineAndAHalfGB, 20 * GB, At(2026, 12, 10), QLocale::c(),
         "9.5 von 20 GB (47 %)",
         "Abrechnungszeitraum 01.12.2026 bis 31.12.2026\nVerbleibend: 10.5 GB\nHochrechnung bis 31.12.2026: 31.0 GB"},
        {"the same under de_DE", nineAndAHalfGB, 20 * GB, At(2026, 12, 10), german, "9,5 von 20 GB (47 %)",
         "Abrechnungszeitraum 01.12.2026 bis 31.12.2026\nVerbleibend: 10,5 GB\nHochrechnung bis 31.12.2026: 31,0 GB"},
        {"a limit in MB, exceeded", 3 * MB / 2, MB, At(2026, 12, 31, 0), german, "1,5 von 1 MB (150 %)",
         "Abrechnungszeitraum 01.12.2026 bis 31.12.2026\nÜberschritten um 0,5 MB\nHochrechnung bis 31.12.2026: 1,5 MB"},
        {"a limit of 1.5 MB", MB, 3 * MB / 2, At(2026, 12, 1, 0), german, "1,0 von 1,5 MB (66 %)",
         "Abrechnungszeitraum 01.12.2026 bis 31.12.2026\nVerbleibend: 0,5 MB"},  // no pace yet at its first moment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(LimitCellText(c.Use, c.Limit, c.Locale), c.Cell);
        EXPECT_EQ(LimitToolTip(c.Use, c.Limit, december, c.Now, c.Locale), c.Tip);
    }
    EXPECT_EQ(LimitAmountText(10 * GB, german), "10 GB");
    EXPECT_EQ(LimitAmountText(GB + MB, german), "1025 MB") << "not a whole number of GB: in MB, as the dialog";
    EXPECT_EQ(UseText(3 * MB / 2, german), "1,500 MB");
    EXPECT_EQ(UseText(17 * GB / 2, german), "8,5 GB");
    EXPECT_EQ(DeviceTitle("Laptop", "192.168.1.7", Mac), "Laptop");
    EXPECT_EQ(DeviceTitle("", "192.168.1.7", Mac), "192.168.1.7 (02:00:00:00:00:07)");
    EXPECT_EQ(DeviceTitle("-", "192.168.1.7", Mac), "192.168.1.7 (02:00:00:00:00:07)") << "the store's mark of no name";
}

// A device at 80 % or more: its name cell's tooltip has the whole name and the limit.
TEST(UserGrid, AMarkedNameKeepsItsWholeNameTooltip)
{
    TTempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path);
    {
        const TLocalTime noon = At(2026, 12, 10);
        const QString name = QStringLiteral("Konferenzraum Nord-Ost im zweiten Obergeschoss hinter der Treppe");
        TDaten daten;
        daten.AddUser("10.0.0.1", Mac, "eth0", noon);
        daten.UserName.back() = name.toStdString();
        TCollector collector(daten, 0, 0);
        TDeviceLimits& limits = collector.DeviceAlerts().Limits();
        limits.Load();
        ASSERT_TRUE(limits.SetLimit(Mac, 10 * MB, noon));
        daten.UserDL.Add(0, 9 * MB);
        limits.Check(noon);
        TUserGrid grid(daten, collector);
        grid.resize(420, 200);
        grid.show();
        std::vector<TUserGridRow> rows;
        const TUserRowsOutcome outcome = BuildUserRows(daten, noon, false, rows);
        grid.Model().ReplaceAllRows(rows, outcome.Shown, outcome.Complete);
        grid.ShowLimits();
        grid.FitColumns();
        const QModelIndex index = grid.Model().index(0, TUserGridModel::ColName);
        ASSERT_EQ(grid.Model().Rows()[0].LimitMark, 80);
        auto* delegate = qobject_cast<TWholeTextDelegate*>(grid.itemDelegateForIndex(index));
        ASSERT_NE(delegate, nullptr);
        QStyleOptionViewItem option;
        option.initFrom(grid.viewport());
        option.widget = &grid;
        option.font = grid.font();
        option.rect = grid.visualRect(index);
        ASSERT_EQ(delegate->CutText(option, index), name) << "the name is cut at this width";
        EXPECT_EQ(delegate->ToolTipText(option, index), name + QStringLiteral("\nVolumenlimit zu 90 % verbraucht"));
    }
    std::filesystem::current_path(previous);
}

// "Volumenlimit 80 % erreicht: …" names a device without a name by its address and
// MAC, saying the MAC once; one with a name by the name, address and MAC.
TEST(DeviceAlerts, TheLimitMessageSaysTheMacOnce)
{
    const struct {
        const char* Name;
        const char* Device;
    } cases[] = {
        {"", "192.168.1.5 (02:00:00:00:00:07)"},
        {"Laptop", "Laptop (192.168.1.5, 02:00:00:00:00:07)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device);
        TTempDir dir;
        const TLocalTime noon = At(2026, 12, 10);
        TDaten daten;
        daten.AddUser("192.168.1.5", Mac, "eth0", noon);
        daten.UserName.back() = c.Name;
        TDeviceAlerts alerts(daten, [noon] { return noon; });
        alerts.Limits().FilePath = dir.File("vexal-limits.ini");
        alerts.Limits().Load();
        QStringList said;
        QObject::connect(&alerts, &TDeviceAlerts::StatusText, [&said](const QString& text) { said << text; });
        ASSERT_TRUE(alerts.Limits().SetLimit(Mac, 10 * MB, noon));
        daten.UserDL.Add(0, 9 * MB);
        alerts.Limits().Check(noon);
        ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(said[0], QStringLiteral("Volumenlimit 80 % erreicht: %1 hat 9.000 von 10.000 MB verbraucht "
                                          "(Abrechnungszeitraum 01.12.2026 bis 31.12.2026)")
                               .arg(QLatin1String(c.Device)));
        EXPECT_EQ(said[0].count(QLatin1String(Mac.c_str())), 1);
    }
}
