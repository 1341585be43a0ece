// The main window at its opening size and larger: every grid value whole, the empty
// grid area in the grid's colour, chart labels whole or thinned out, never stale.
#include "GridStyle.h"
#include "LimitTexts.h"
#include "MainFormFixture.h"
#include "TBarChart.h"
#include "TDeviceAlerts.h"
#include "TDeviceLimits.h"
#include "TRouterGridModel.h"
#include "TUserGridModel.h"

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <cstdio>

namespace {
// A mebibyte as a 64-bit value, so the products in FillTypicalSite, about 1.05 × 10^11 bytes, do
// not overflow int.
constexpr std::int64_t MB = 1024 * 1024;

// Every test works on a shown window whose display timer is off, so only Tick() redraws.
class MainWindowLayoutTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ShowWithoutTicks();
    }

    // A typical site: 20 online users with totals up to 99,999 MB and current counters
    // up to about a gigabyte, four routers with ten-digit counters.
    void FillTypicalSite()
    {
        for (int i = 0; i < 20; ++i) {
            const std::string ip = "192.168.100." + std::to_string(200 + i);
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:1a:2b:3c:4d:%02x", i);
            Daten.AddUser(ip, mac, i % 3 ? "eth1" : "wlan0", Now);
            // Totals fall with i from just under 100'000 MB; for i = 0 upload is 99'999 MB plus
            // 1'047'527 bytes, which the grid shows as 99999.999 MB.
            Daten.UserUL.Set(Daten.UserUL.size() - 1, std::to_string(99'999 * MB + 1'047'527 - i * 7919 * MB / 10));
            Daten.UserDL.Set(Daten.UserDL.size() - 1, std::to_string(99'999 * MB + 1'047'527 - i * 31 * MB));
            // Current counters reach 999'999 × 1024 + 1023 bytes, about 1.02 × 10^9, which still
            // fits in int.
            Daten.UserCUL.Set(Daten.UserCUL.size() - 1, std::to_string(999'999 * 1024 + 1023 - i * 4711 * 1024));
            Daten.UserCDL.Set(Daten.UserCDL.size() - 1, std::to_string(999'999 * 1024 + 1023));
            // Names run from Kasse 0 to Kasse 19.
            Daten.UserName.back() = "Kasse " + std::to_string(i);
        }
        for (int r = 0; r < 4; ++r) {
            // Sequence numbers start at 4'294'967'295, the largest 32-bit unsigned value, and fall
            // by r; record count and packet loss get the same ten-digit text.
            Daten.AddRouter("192.168.100." + std::to_string(250 + r), 4'294'967'295 - r, Now);
            Daten.RouterRecordCount.Set(Daten.RouterRecordCount.size() - 1, "4294967295");
            Daten.RouterUpload.Set(Daten.RouterUpload.size() - 1, std::to_string(99'999 * MB));
            Daten.RouterDownload.Set(Daten.RouterDownload.size() - 1, std::to_string(99'999 * MB));
            Daten.RouterPLoss.back() = "4294967295";
        }
    }

    // Hides the fixture's Tick: no online rule, just a redraw, then processEvents so the new
    // column widths are laid out before they are measured.
    void Tick()
    {
        Form->TimerShowingTimer();
        QCoreApplication::processEvents();
    }

    // What the grid's delegate shows in the tooltip of a cell as it is laid out now:
    // empty when the text is whole.
    static QString CutTextOf(QTableView* grid, const QModelIndex& index)
    {
        // Takes the delegate set for this very index, which may differ per column, and fails the
        // test if it is not a TWholeTextDelegate.
        auto* delegate = qobject_cast<TWholeTextDelegate*>(grid->itemDelegateForIndex(index));
        if (!delegate) {
            ADD_FAILURE() << "no whole-text delegate";
            return {};
        }
        // Builds the style option as the view would for painting; the rect from visualRect gives
        // the column's current width, so the answer follows the present layout.
        QStyleOptionViewItem option;
        option.initFrom(grid->viewport());
        option.widget = grid;
        option.font = grid->font();
        option.rect = grid->visualRect(index);
        return delegate->CutText(option, index);
    }

    // Every cell on screen shows its text whole and lies inside the grid's viewport.
    static void ExpectAllCellsWhole(QTableView* grid)
    {
        const QAbstractItemModel* model = grid->model();
        // Padding around the text that the cell needs besides the text itself.
        const int padding = CellPadding(grid);
        // rowAt gives -1 where no row lies; clamping to 0 starts at the first row.
        const int first = std::max(0, grid->rowAt(0));
        // The bottom pixel of the viewport falls below the last row when all rows fit; then -1 is
        // returned and every row up to the end counts as on screen.
        int last = grid->rowAt(grid->viewport()->height() - 1);
        if (last < 0)
            last = model->rowCount() - 1;
        ASSERT_GE(last, first);
        for (int column = 0; column < model->columnCount(); ++column) {
            if (grid->isColumnHidden(column))
                continue;
            SCOPED_TRACE(model->headerData(column, Qt::Horizontal).toString().toStdString());
            // A column partly past the right edge would be cut even when its text fits its width.
            EXPECT_LE(grid->columnViewportPosition(column) + grid->columnWidth(column), grid->viewport()->width())
                << "the column lies beyond the grid's right edge; width " << grid->columnWidth(column);
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = model->index(row, column);
                const QVariant font = index.data(Qt::FontRole);
                // A cell with its own font is measured in that font, with anything it leaves unset
                // taken from the grid's font.
                const QFontMetricsF metrics(font.isValid() ? font.value<QFont>().resolve(grid->font()) : grid->font(),
                                            grid->viewport());
                const QString text = index.data().toString();
                const double width = metrics.horizontalAdvance(text);
                double needed = width + padding;
                if (index.data(Qt::DecorationRole).isValid())
                    needed += DecorationRoom(grid);
                EXPECT_LE(needed, grid->columnWidth(column)) << text.toStdString();
                // And as the delegate lays the cell out for painting.
                EXPECT_EQ(CutTextOf(grid, index), QString()) << text.toStdString();
            }
        }
    }
};
}

TEST_F(MainWindowLayoutTest, TypicalSiteShowsEveryValueWholeAndGrowsWithTheWindow)
{
    FillTypicalSite();
    // The checks below are for the opening size, before any resize.
    EXPECT_EQ(Form->size(), TMainForm::OpeningSize);
    Tick();
    auto* users = Child<QTableView>("ProfGrid2");
    auto* routers = Child<QTableView>("ProfGrid1");
    ASSERT_EQ(users->model()->rowCount(), 20);
    // The largest total, 99'999 MB plus 1'047'527 bytes, is the widest number the user grid must
    // show.
    EXPECT_EQ(users->model()->index(0, TUserGridModel::ColUL).data().toString(), "99999.999 MB");
    {
        SCOPED_TRACE("users at 1038 x 713");
        ExpectAllCellsWhole(users);
    }
    {
        SCOPED_TRACE("routers at 1038 x 713");
        ExpectAllCellsWhole(routers);
    }
    // The rows further down count once they come on screen.
    users->verticalScrollBar()->setValue(users->verticalScrollBar()->maximum());
    // Lets the scroll take effect so rowAt sees the rows now on screen.
    QCoreApplication::processEvents();
    {
        SCOPED_TRACE("users scrolled to the end");
        ExpectAllCellsWhole(users);
    }

    // Sizes at the opening size, compared after the resize.
    const int usersWidth = users->width();
    const int routersWidth = routers->width();
    const int usersHeight = users->height();
    const int chartHeight = Child<TBarChart>("Chart3")->height();
    // Grows the window well past its opening size in both directions.
    Form->resize(1600, 1000);
    QCoreApplication::processEvents();
    Tick();
    EXPECT_GT(users->width(), usersWidth + 400);
    EXPECT_GT(routers->width(), routersWidth + 400);
    EXPECT_GT(users->height(), usersHeight);
    EXPECT_GT(Child<TBarChart>("Chart3")->height(), chartHeight);
    EXPECT_EQ(Child<TBarChart>("Chart3")->width(), Child<TBarChart>("Chart2")->width());
    // Extra width goes to the grids; the two charts keep the right column's width.
    EXPECT_LE(Child<TBarChart>("Chart3")->width(), TMainForm::RightColumnWidth) << "the right column keeps its width";
    EXPECT_FALSE(users->isColumnHidden(TUserGridModel::ColMonth)) << "room for the month's use";
    ExpectAllCellsWhole(users);
    ExpectAllCellsWhole(routers);
}

// Devices with a volume limit at the opening size: the limit cell shortens to its share
// (the whole text leads its tooltip) and leaves the room to the name; wider, the whole
// text is back and every cell is whole.
TEST_F(MainWindowLayoutTest, LimitCellsShortenToTheirShareWhenTheWindowIsNarrow)
{
    FillTypicalSite();
    TDeviceLimits& limits = Form->Collector().DeviceAlerts().Limits();
    limits.Load();
    // Every third user, the wlan0 ones, gets a 30'000 MB limit; the loop stops at i = 18.
    for (int i = 0; i < 20; i += 3)
        ASSERT_TRUE(limits.SetLimit(Daten.UserMAC[static_cast<std::size_t>(i)], 30'000 * MB, Now));
    // Evaluates the limits at the test's time so the grid has states to show.
    limits.Check(Now);
    EXPECT_EQ(Form->size(), TMainForm::OpeningSize);
    Tick();
    Tick();
    auto* users = Child<QTableView>("ProfGrid2");
    int row = 0;
    while (row < users->model()->rowCount()
           && users->model()->index(row, 0).data(TUserGridModel::KeyRole).toString() != "192.168.100.200")
        ++row;
    ASSERT_LT(row, users->model()->rowCount());
    const QModelIndex cell = users->model()->index(row, TUserGridModel::ColLimit);
    // The whole limit text is built from the device's use and limit the same way the grid builds
    // it.
    const QString whole = LimitCellText(limits.StateOf(Daten.UserMAC[0])->Use, 30'000 * MB);
    const QString share = cell.data().toString();
    // At the narrow size the cell holds only the part in parentheses, ending in " %".
    EXPECT_TRUE(share.endsWith(QStringLiteral(" %")) && whole.endsWith(QLatin1Char('(') + share + QLatin1Char(')')))
        << share.toStdString() << " / " << whole.toStdString();
    EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().startsWith(whole + QLatin1Char('\n')))
        << cell.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_EQ(CutTextOf(users, cell), QString()) << "the share is whole";

    Form->resize(1600, 1000);
    QCoreApplication::processEvents();
    Tick();
    // With room enough the cell holds the whole text again.
    EXPECT_EQ(users->model()->index(row, TUserGridModel::ColLimit).data().toString(), whole);
    ExpectAllCellsWhole(users);
}

// Interface names of 30 characters at the opening size: the name column stays in view
// without scrolling sideways; a shortened interface name is whole in its tooltip.
TEST_F(MainWindowLayoutTest, LongInterfaceNamesLeaveTheNameInView)
{
    FillTypicalSite();
    // All 20 interfaces get the same 30-character name.
    for (std::string& device : Daten.UserDevice)
        device = "enp0s31f6-vlan100-bridge-guest";
    ASSERT_EQ(Daten.UserDevice[0].size(), 30u);
    EXPECT_EQ(Form->size(), TMainForm::OpeningSize);
    Tick();
    Tick();
    auto* users = Child<QTableView>("ProfGrid2");
    const int name = TUserGridModel::ColName;
    const int nic = TUserGridModel::ColNIC;
    // A zero maximum means the grid cannot scroll sideways at all.
    EXPECT_EQ(users->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
    const int nameLeft = users->columnViewportPosition(name);
    EXPECT_GE(nameLeft, 0);
    const QFontMetrics metrics(users->font(), users->viewport());
    // Kasse 10 to Kasse 19 are the longest names, so Kasse 19 fitting means every name fits.
    EXPECT_GE(users->viewport()->width() - nameLeft, metrics.horizontalAdvance("Kasse 19"))
        << "the name column shows the names whole";
    const QModelIndex cell = users->model()->index(0, nic);
    // The interface cell is shortened, so CutText returns the whole name for the tooltip.
    EXPECT_EQ(CutTextOf(users, cell), "enp0s31f6-vlan100-bridge-guest") << "whole in the tooltip";
    // Wider, the interface name is whole again.
    Form->resize(1600, 1000);
    QCoreApplication::processEvents();
    Tick();
    // At 1600 px wide the interface name fits and CutText has nothing to return.
    EXPECT_EQ(CutTextOf(users, cell), QString());
}

TEST_F(MainWindowLayoutTest, EmptyPartOfTheUserGridHasTheGridsColour)
{
    Daten.AddUser("10.0.0.1", "02:00:00:00:00:01", "eth0", Now);
    Tick();
    auto* users = Child<QTableView>("ProfGrid2");
    const QImage image = users->viewport()->grab().toImage();
    // A point 4 px above the viewport's bottom, in the middle, where no row lies.
    const QPoint below(image.width() / 2, image.height() - 4);
    // Makes sure the point lies below the only row, so it samples the empty area.
    ASSERT_GT(below.y(), users->rowViewportPosition(0) + users->rowHeight(0));
    // The empty area must match the band colour the model gives for 4.
    EXPECT_EQ(QColor(image.pixel(below)), TUserGridModel::BandBackground(4));
}

TEST_F(MainWindowLayoutTest, CutNameShowsWholeInItsTooltip)
{
    Daten.AddUser("10.0.0.1", "02:00:00:00:00:01", "eth0", Now);
    // A name too long for the name column at this size.
    Daten.UserName.back() = "Konferenzraum Nord-Ost im zweiten Obergeschoss hinter der Treppe";
    Daten.AddUser("10.0.0.2", "02:00:00:00:00:02", "eth0", Now);
    // A name short enough to fit.
    Daten.UserName.back() = "NAS";
    Tick();
    auto* users = Child<QTableView>("ProfGrid2");
    auto* delegate = qobject_cast<TWholeTextDelegate*>(users->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = users->model()->index(row, TUserGridModel::ColName);
        QStyleOptionViewItem option;
        option.initFrom(users->viewport());
        option.widget = users;
        option.font = users->font();
        option.rect = users->visualRect(index);
        const QString name = index.data().toString();
        // Only the long name is cut, so CutText returns it whole; for NAS it returns empty.
        EXPECT_EQ(delegate->CutText(option, index), name.size() > 3 ? name : QString()) << name.toStdString();
    }
}

TEST(BarChart, PortLabelsStayLevelAndThinOutWhenCrowded)
{
    struct {
        int Width;
        int Ports;
        bool Thinned;
    } const cases[] = {{316, 3, false}, {316, 14, true}, {316, 60, true}, {1200, 14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " px, " << c.Ports << " ports");
        TBarChart chart(Qt::Vertical, QStringLiteral("Upload je Port"));
        chart.resize(c.Width, 200);
        std::vector<TBar> bars;
        // Ports 50000 upward with values 1000 × (p + 1), so bar 1 is port 50001 with 2000.
        for (int p = 0; p < c.Ports; ++p)
            bars.push_back({1000.0 * (p + 1), QString::number(50000 + p), Qt::blue});
        chart.SetBars(bars);
        EXPECT_FALSE(chart.LabelsTurned());
        const int step = chart.LabelStep();
        EXPECT_EQ(step > 1, c.Thinned) << step;
        // The shown labels keep apart, and no more are left out than needed.
        const int widest = QFontMetrics([&] { QFont f = chart.font(); f.setPointSizeF(7); return f; }(), &chart).horizontalAdvance("50000");
        // Each bar's share of the width after 6 px; for example 316 px and 14 ports give 310 / 14,
        // about 22.1 px.
        const double slot = (c.Width - 6.0) / c.Ports;
        // Labels step bars apart, so each has at least its width free.
        EXPECT_GE(step * slot, widest);
        if (step > 1) {
            // One step less would not leave room for a label plus 6 px, so no more labels are left
            // out than needed.
            EXPECT_LT((step - 1) * slot, widest + 6.0);
        }
        // Every bar names its port and value.
        EXPECT_EQ(chart.ToolTipOf(1), QStringLiteral("50001: 2000"));
    }
}

TEST(BarChart, RouterLabelsAreTurnedRatherThanLeftOut)
{
    TBarChart chart(Qt::Vertical);
    // This chart turns crowded labels on their side instead of leaving some out.
    chart.SetCrowded(TBarChart::TCrowded::Turn);
    chart.resize(690, 160);
    std::vector<TBar> bars;
    for (int r = 0; r < 4; ++r) {
        // Each router adds two bars, so four routers make 8 bars, all of which fit level.
        bars.push_back({1e9, QStringLiteral("192.168.100.%1").arg(250 + r), Qt::blue});
        bars.push_back({2e9, QStringLiteral("99999.00"), Qt::green});
    }
    chart.SetBars(bars);
    EXPECT_FALSE(chart.LabelsTurned()) << "four routers fit level";
    EXPECT_EQ(chart.LabelStep(), 1);
    // Doubling twice gives 32 bars, too many for level labels.
    bars.insert(bars.end(), bars.begin(), bars.end());
    bars.insert(bars.end(), bars.begin(), bars.end());
    chart.SetBars(bars);
    EXPECT_TRUE(chart.LabelsTurned());
    EXPECT_EQ(chart.LabelStep(), 1) << "32 bars: every label, on its side";
}

TEST(BarChart, EmptiedChartShowsNoOldLabels)
{
    TBarChart chart(Qt::Vertical);
    chart.resize(316, 200);
    std::vector<TBar> bars;
    for (int p = 0; p < 14; ++p)
        bars.push_back({1000.0, QString::number(8000 + p), Qt::blue});
    chart.SetBars(bars);
    // Counts pixels with a gray value below 100, which bars and labels both produce.
    auto darkPixels = [&] {
        const QImage image = chart.grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        return dark;
    };
    // Bars in blue are dark too; the labels are what stays black after the bars go.
    chart.SetBars(std::vector<TBar>(bars.size(), TBar{0, QString(), Qt::blue}));
    EXPECT_EQ(darkPixels(), 0) << "no labels, no bars";
    // With the bars back, dark pixels show again, so the count can see them.
    chart.SetBars(bars);
    EXPECT_GT(darkPixels(), 0);
    // Clear() drops every bar, so the image is free of them again.
    chart.Clear();
    EXPECT_TRUE(chart.Bars().empty());
    EXPECT_EQ(darkPixels(), 0);
    // Over an emptied chart no point finds a bar, so BarAt returns -1.
    EXPECT_EQ(chart.BarAt(QPoint(100, 150)), -1);
}
