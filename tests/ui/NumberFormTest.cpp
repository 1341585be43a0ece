// Every number the windows show a person follows the one number form of the locale in
// use: 1.5 MiB reads "1,500" under a German locale and "1.500" under C, in the grids, the
// charts, the totals, the history window, the limit dialog, the limit's status message
// and the log window; files keep their point.
#include "FlowAccounting.h"
#include "FlowDatagramBuilder.h"
#include "MainFormFixture.h"
#include "TBarChart.h"
#include "TCollector.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "TErrorReport.h"
#include "TFlowLogModel.h"
#include "TFormProtokoll.h"
#include "TFormVerlauf.h"
#include "TFormVolumenlimit.h"
#include "TRouterGridModel.h"
#include "TUserGrid.h"
#include "TUserGridModel.h"
#include "TextForms.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {
// Selects the grid's first row alone, whatever modifier keys an earlier test left pressed
// (selectRow would toggle it under Ctrl).
void SelectFirstRow(QTableView& grid)
{
    grid.selectionModel()->select(grid.model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

constexpr std::int64_t OneAndAHalfMiB = 1'572'864;
const std::string Mac = "02:00:00:00:00:01";

struct TNumberForm {
    const char* Name;
    QLocale Locale;
    QString MiB;  // 1.5 MiB in megabytes, three decimals
    QString KiB;  // 1536 octets in kilobytes, two decimals
    QString Limit;  // the limit cell's figures
};

class NumberFormTest : public MainFormTest, public ::testing::WithParamInterface<TNumberForm> {
protected:
    void SetUp() override
    {
        // Before any widget: a widget takes the default locale when it is made.
        QLocale::setDefault(GetParam().Locale);
        MainFormTest::SetUp();
    }
    void TearDown() override
    {
        MainFormTest::TearDown();
        QLocale::setDefault(QLocale::c());
    }
};

const TNumberForm Forms[] = {
    {"de_DE", QLocale(QLocale::German, QLocale::Germany), "1,500", "1,50", "1,5 von 1,5 MB (100 %)"},
    {"C", QLocale::c(), "1.500", "1.50", "1.5 von 1.5 MB (100 %)"},
};
}

TEST_P(NumberFormTest, OneAndAHalfMebibytesReadInTheLocalesForm)
{
    const TNumberForm& form = GetParam();
    const QString mb = form.MiB + QStringLiteral(" MB");
    ShowWithoutTicks();
    Daten.AddUser("192.168.1.5", Mac, "eth0", Now);
    Daten.UserUL.SetValue(0, OneAndAHalfMiB);
    Daten.UserDL.SetValue(0, OneAndAHalfMiB);
    Daten.AddRouter("10.0.0.254", 1, Now);
    Daten.RouterUpload.SetValue(0, OneAndAHalfMiB);
    Daten.RouterDownload.SetValue(0, OneAndAHalfMiB);
    Daten.RouterPortTrafficUL.at(0).Add(80, OneAndAHalfMiB);
    Form->SelectedRouter = 0;
    Form->TimerShowingTimer();

    const TUserGridModel& users = Form->Users().Model();
    ASSERT_EQ(users.rowCount(), 1);
    const TRouterGridModel& routers = Form->RouterGrid();
    const TBarChart& chart1 = *Child<TBarChart>("Chart1");
    const TBarChart& chart2 = *Child<TBarChart>("Chart2");
    ASSERT_EQ(chart1.Bars().size(), 2u);
    ASSERT_EQ(chart2.Bars().size(), 1u);
    struct {
        const char* Where;
        QString Shown, Expected;
    } const places[] = {
        {"user grid UL", users.index(0, TUserGridModel::ColUL).data().toString(), mb},
        {"user grid DL", users.index(0, TUserGridModel::ColDL).data().toString(), mb},
        {"router grid UP", routers.index(0, TRouterGridModel::ColUp).data().toString(), mb},
        {"router grid DOWN", routers.index(0, TRouterGridModel::ColDown).data().toString(), mb},
        {"CoolLabel2", LabelText("CoolLabel2"), QStringLiteral("Upload = %1 Download = %1").arg(mb)},
        {"router chart mark", chart1.Bars()[1].Mark, mb},
        {"router chart tooltip", chart1.ToolTipOf(1), QStringLiteral("10.0.0.254 Download: ") + mb},
        {"port chart tooltip", chart2.ToolTipOf(0), QStringLiteral("Port 80: 1572864 Bytes (%1)").arg(mb)},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Where);
        EXPECT_EQ(place.Shown, place.Expected);
    }

    // The history window: what was counted since the history's first mark, booked now.
    SelectFirstRow(*Child<QTableView>("ProfGrid2"));
    Form->Users().VerlaufClick();
    TFormVerlauf& verlauf = Form->FormVerlauf();
    QTableWidget& hours = verlauf.Table(TFormVerlauf::Hours);
    const int sum = hours.rowCount() - 1;
    EXPECT_EQ(hours.item(sum, 1)->text(), form.MiB) << "history cell, upload";
    EXPECT_EQ(hours.item(sum, 2)->text(), form.MiB) << "history cell, download";
    const TBarChart& hourChart = verlauf.Chart(TFormVerlauf::Hours);
    ASSERT_GE(hourChart.Bars().size(), 2u);
    EXPECT_TRUE(hourChart.ToolTipOf(hourChart.Bars().size() - 1).endsWith(QStringLiteral("Download: ") + mb))
        << hourChart.ToolTipOf(hourChart.Bars().size() - 1).toStdString();
    verlauf.close();

    // The limit dialog shows a limit of 1.5 MiB in MB.
    TDeviceLimits& limits = Form->Collector().DeviceAlerts().Limits();
    ASSERT_TRUE(limits.SetLimit(Mac, OneAndAHalfMiB, Now));
    Form->Users().VolumenlimitClick();
    auto* dialog = Form->Users().findChild<TFormVolumenlimit*>(QStringLiteral("FormVolumenlimit"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Unit().currentText(), "MB");
    EXPECT_EQ(dialog->Value().text(), form.MiB) << "limit dialog";
    dialog->reject();

    // The log window: a flow of 1536 octets.
    {
        TDaten flows;
        QWidget owner;
        TErrorReport errors(&owner);
        TFormProtokoll log(flows, errors);
        ASSERT_FALSE(AccountFlowDatagram(
                         flows, TFlowDatagramBuilder(1).Add(Ip(192, 168, 1, 5), 3345, Ip(8, 8, 8, 8), 80, 1536).Bytes(),
                         "10.0.0.254", Now)
                         .Failed());
        log.Present();
        EXPECT_EQ(log.Grid().index(0, TFlowLogModel::ColTraffic).data().toString(), form.KiB + QStringLiteral(" kB"))
            << "log window";
    }
}

// The status message of a limit reached, and the limit cell, of a device whose use and
// limit are both 1.5 MiB (no history: the use counts from the start).
TEST_P(NumberFormTest, TheLimitsMessageAndCellReadInTheLocalesForm)
{
    const TNumberForm& form = GetParam();
    Create();
    Daten.AddUser("192.168.1.5", Mac, "eth0", Now);
    TDeviceAlerts& alerts = Collector->DeviceAlerts();
    alerts.Limits().Load();
    QStringList said;
    QObject::connect(&alerts, &TDeviceAlerts::StatusText, [&said](const QString& text) { said << text; });
    ASSERT_TRUE(alerts.Limits().SetLimit(Mac, OneAndAHalfMiB, Now));
    Daten.UserDL.Add(0, OneAndAHalfMiB);
    alerts.Limits().Check(Now);
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said[1].contains(QStringLiteral(" hat %1 von %1 MB verbraucht").arg(form.MiB)))
        << said[1].toStdString();

    Form->TimerShowingTimer();
    EXPECT_EQ(Form->Users().Model().index(0, TUserGridModel::ColLimit).data().toString(), form.Limit);
    // What programs read keeps its point whatever the locale.
    EXPECT_EQ(FormatMegabytes(static_cast<double>(OneAndAHalfMiB)), "1.500");
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberFormTest, ::testing::ValuesIn(Forms),
                         [](const ::testing::TestParamInfo<TNumberForm>& tested) {
                             std::string name = tested.param.Name;
                             for (char& c : name)
                                 if (c == '_')
                                     c = 'x';
                             return name;
                         });
