#include "TUserGrid.h"

#include "GridStyle.h"
#include "StoreText.h"
#include "TCollector.h"
#include "TDeviceAlerts.h"
#include "TDaten.h"
#include "LimitCrossing.h"
#include "LimitTexts.h"
#include "TDeviceLimits.h"
#include "TFormVolumenlimit.h"
#include "THistoryKeeper.h"
#include "TUserGridModel.h"
#include "UserGridColumns.h"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>

#include <algorithm>

namespace {
const QString MessageTitle = QStringLiteral("Vexal Capture");
}

TUserGrid::TUserGrid(TDaten& daten, TCollector& collector, QWidget* parent)
    : QTableView(parent), Daten(daten), Core(collector)
{
    Users = new TUserGridModel(this);
    SetUpGrid(this, "ProfGrid2", Users, true);
    setItemDelegate(new TWholeTextDelegate(this));
    setItemDelegateForColumn(TUserGridModel::ColIP, new TWholeTextDelegate(this, true));
    for (const TUserGridColumn& column : UserGridColumns())
        setColumnHidden(column.Id, column.Width == TUserColumnWidth::Hidden);
    // The part below the last row has the colour of a row of long-idle users, the
    // grid's own colour.
    QPalette userPalette = palette();
    userPalette.setColor(QPalette::Base, TUserGridModel::BandBackground(4));
    setPalette(userPalette);
    // "Name" takes what the fitted columns leave; the limit's share stands after it.
    for (const TUserGridColumn& column : UserGridColumns())
        if (column.Width == TUserColumnWidth::Stretched)
            horizontalHeader()->setSectionResizeMode(column.Id, QHeaderView::Stretch);
    // Shown once a device has a volume limit.
    setColumnHidden(TUserGridModel::ColLimit, true);
    // The use of the period stands beside the totals; shown while the history is on.
    horizontalHeader()->moveSection(horizontalHeader()->visualIndex(TUserGridModel::ColMonth),
                                    horizontalHeader()->visualIndex(TUserGridModel::ColDL) + 1);
    setColumnHidden(TUserGridModel::ColMonth, true);
    connect(&Core.HistoryKeeper(), &THistoryKeeper::Written, this, [this] { MonthUse.HistoryWritten(); });
    setSortingEnabled(true);
    horizontalHeader()->setSortIndicator(TUserGridModel::ColDL, Qt::DescendingOrder);
    // The sort mark takes room in its header only.
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { FitColumns(); });
    setIconSize(QSize(12, 12));
    // Other rows on screen, other widest texts.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { FitColumns(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(QStringLiteral("Diese IP entfernen"), this,
                          [this] { Core.Guard([this] { DieseIPentfernen1Click(); }); });
    PopupMenu1->addAction(QStringLiteral("Verlauf"), this, [this] { Core.Guard([this] { VerlaufClick(); }); });
    PopupMenu1->addAction(QStringLiteral("Volumenlimit…"), this, [this] { Core.Guard([this] { VolumenlimitClick(); }); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(viewport()->mapToGlobal(at)); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& clicked) { Core.Guard([&] { ProfGrid2DblClick(clicked); }); });
}

void TUserGrid::ShowLimits()
{
    const TDeviceLimits& limits = Core.DeviceAlerts().Limits();
    const bool any = !limits.Limits().empty();
    const TLocalTime now = Core.Clock();
    Users->SetPeriod(BillingPeriodOf(limits.BillingDay, now.Day), now);
    if (isColumnHidden(TUserGridModel::ColLimit) == any)
        setColumnHidden(TUserGridModel::ColLimit, !any);
    if (!any && !ShowsLimits)
        return;
    ShowsLimits = any;
    // Each row's device by its MAC: the limit follows the device, whatever its address.
    const TUserGridRows rows = Users->Rows();
    bool changed = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double share = -1;
        int mark = 0;
        TDeviceLimits::TState state;
        if (const auto found = any ? limits.StateOf(rows[i].MAC) : std::nullopt) {
            state = *found;
            share = LimitPercentOf(state.Use, state.Limit);
            mark = LimitMarkOf(state.Use, state.Limit);
        }
        const TUserGridRow& row = rows[i];
        if (row.LimitShare == share && row.LimitMark == mark && row.LimitUse == state.Use
            && row.LimitOctets == state.Limit)
            continue;
        Users->RewriteRow(i, [share, mark, state](TUserGridRow& fresh) {
            fresh.LimitShare = share;
            fresh.LimitMark = mark;
            fresh.LimitUse = state.Use;
            fresh.LimitOctets = state.Limit;
        });
        changed = true;
    }
    if (changed)
        Users->FinishRowChanges();
}

void TUserGrid::ShowMonth(const TLocalTime& now)
{
    BeginMonth(now);
    while (!StepMonth(TClock::time_point::max())) {
    }
}

void TUserGrid::BeginMonth(const TLocalTime& now)
{
    MonthPassing = false;
    MonthUse.SetPath(Core.HistoryKeeper().Path());
    const bool on = !MonthUse.Path().isEmpty();
    if (!on && !isColumnHidden(TUserGridModel::ColMonth))
        setColumnHidden(TUserGridModel::ColMonth, true);
    if (!on && !MonthShown)
        return;
    // A history switched off takes every row's figure with it.
    MonthNewRead =
        MonthUse.Update(now.Day, BillingPeriodOf(Core.DeviceAlerts().Limits().BillingDay, now.Day)) || on != MonthShown;
    MonthShown = on;
    MonthOn = on;
    MonthNext = 0;
    MonthOrder = Users->RowOrder();
    MonthPassing = true;
}

bool TUserGrid::StepMonth(TClock::time_point until)
{
    if (!MonthPassing)
        return true;
    // A row's figure changes with its totals (the tick then wrote the row anew, without
    // it) or with a new read of the history; other rows keep theirs, so a quiet tick
    // costs one pass over the rows and no look-up.
    if (Users->RowOrder() != MonthOrder) {
        MonthNext = 0;
        MonthOrder = Users->RowOrder();
    }
    const TUserGridRows rows = Users->Rows();
    bool changed = false;
    // The clock is read between runs of rows, not for each.
    constexpr std::size_t Run = 256;
    std::size_t looked = 0;
    for (; MonthNext < rows.size(); ++MonthNext) {
        const TUserGridRow& row = rows[MonthNext];
        if (!MonthNewRead && row.Month >= 0)
            continue;
        if (++looked % Run == 0 && TClock::now() >= until)
            break;
        const auto month = MonthOn ? MonthUse.MonthOf(row.IP, row.MAC, static_cast<std::int64_t>(row.UL),
                                                      static_cast<std::int64_t>(row.DL))
                                   : std::nullopt;
        const double value = month ? static_cast<double>(*month) : -1.0;
        if (value == row.Month)
            continue;
        Users->RewriteRow(MonthNext, [value](TUserGridRow& fresh) { fresh.Month = value; });
        changed = true;
    }
    // Placed at once: rows sorted by "Monat" may move, and the next step must find the
    // rows where they stand.
    if (changed)
        Users->FinishRowChanges();
    MonthPassing = MonthNext < rows.size();
    if (MonthPassing && Users->RowOrder() != MonthOrder) {
        MonthNext = 0;
        MonthOrder = Users->RowOrder();
    }
    return !MonthPassing;
}

void TUserGrid::FitColumns()
{
    std::vector<int> fitted;
    int stretched = -1;
    int givesWay = -1;
    for (const TUserGridColumn& column : UserGridColumns()) {
        if (column.Width == TUserColumnWidth::Fitted || column.Width == TUserColumnWidth::FittedGivesWay)
            fitted.push_back(column.Id);
        if (column.Width == TUserColumnWidth::FittedGivesWay)
            givesWay = column.Id;
        if (column.Width == TUserColumnWidth::Stretched)
            stretched = column.Id;
    }
    // Where everything does not fit (a narrow window) the limit cell first shortens to
    // its share, then "Monat" steps back, so the interface is not cut and the name stays
    // in sight; both come back when the window is wider.
    Users->SetLimitShort(false);
    setColumnHidden(TUserGridModel::ColMonth, !MonthShown);
    if (FitColumnsToText(this, fitted, stretched, givesWay))
        return;
    // A grid not on screen has no width to fit: its cells keep their whole text.
    if (isVisible() && Users->SetLimitShort(true) && FitColumnsToText(this, fitted, stretched, givesWay))
        return;
    if (MonthShown) {
        setColumnHidden(TUserGridModel::ColMonth, true);
        FitColumnsToText(this, fitted, stretched, givesWay);
    }
}

std::vector<int> TUserGrid::SelectedUserRows() const
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (std::find(rows.begin(), rows.end(), row) == rows.end())
                rows.push_back(row);
    return rows;
}

std::vector<std::string> TUserGrid::SelectedUserAddresses() const
{
    std::vector<std::string> addresses;
    const auto& shown = Users->Rows();
    for (int row : SelectedUserRows())
        if (static_cast<std::size_t>(row) < shown.size())
            addresses.push_back(shown[static_cast<std::size_t>(row)].IP);
    return addresses;
}

QString TUserGrid::RemovalQuestion(const std::vector<std::string>& addresses)
{
    if (addresses.size() == 1)
        return QStringLiteral("Wollen Sie wirklich diese IP entfernen?\n") + FromStoreText(addresses.front());
    // Every address that goes, one a line; a long selection by its first ones and the
    // number of the rest, so the box still fits on the screen.
    QString question = QStringLiteral("Wollen Sie wirklich diese %1 IPs entfernen?").arg(addresses.size());
    const std::size_t named = addresses.size() <= RemovalNamed ? addresses.size() : RemovalNamed - 1;
    for (std::size_t i = 0; i < named; ++i)
        question += QLatin1Char('\n') + FromStoreText(addresses[i]);
    if (named < addresses.size())
        question += QStringLiteral("\nund %1 weitere").arg(addresses.size() - named);
    return question;
}

void TUserGrid::DieseIPentfernen1Click()
{
    // The users selected now, when the question names them: ticks go on while it is
    // open and may move the rows, but the answer is about these users.
    const std::vector<std::string> addresses = SelectedUserAddresses();
    if (addresses.empty())
        return;
    if (QMessageBox::warning(this, MessageTitle, RemovalQuestion(addresses), QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Every row removed or reset hands its totals to the history on its way
    // (TDaten::TotalsLeaving), here and below: no octet is lost or doubled across it.
    Daten.RemoveUsersWithAddress(addresses);
}

void TUserGrid::ProfGrid2DblClick(const QModelIndex& clicked)
{
    // The user whose row was double-clicked; without a click (the keyboard, a test)
    // the first selected one.
    const auto& shown = Users->Rows();
    if (clicked.isValid() && static_cast<std::size_t>(clicked.row()) < shown.size()) {
        emit LogRequested(shown[static_cast<std::size_t>(clicked.row())].IP);
        return;
    }
    const std::vector<std::string> selected = SelectedUserAddresses();
    if (!selected.empty())
        emit LogRequested(selected.front());
}

void TUserGrid::VerlaufClick()
{
    const std::vector<int> selected = SelectedUserRows();
    const auto& shown = Users->Rows();
    if (selected.empty() || static_cast<std::size_t>(selected.front()) >= shown.size())
        return;
    const TUserGridRow& row = shown[static_cast<std::size_t>(selected.front())];
    emit HistoryRequested(row.IP, row.MAC);
}

void TUserGrid::VolumenlimitClick()
{
    const std::vector<int> selected = SelectedUserRows();
    const auto& shown = Users->Rows();
    if (selected.empty() || static_cast<std::size_t>(selected.front()) >= shown.size())
        return;
    // The device is taken now: the rows may move while the dialog is open.
    const TUserGridRow& row = shown[static_cast<std::size_t>(selected.front())];
    const std::string mac = row.MAC;
    const auto state = Core.DeviceAlerts().Limits().StateOf(mac);
    auto* dialog = new TFormVolumenlimit(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->SetDevice(DeviceTitle(row.Name, row.IP, mac), state ? state->Limit : 0);
    // The use the limit is measured against, else the history's ("Monat").
    std::optional<std::int64_t> use;
    if (state)
        use = state->Use;
    else if (row.Month >= 0)
        use = static_cast<std::int64_t>(row.Month);
    const TLocalTime now = Core.Clock();
    dialog->SetPeriodUse(use, BillingPeriodOf(Core.DeviceAlerts().Limits().BillingDay, now.Day));
    connect(dialog, &QDialog::accepted, this, [this, dialog, mac] {
        Core.Guard([&] {
            if (!Core.DeviceAlerts().Limits().SetLimit(mac, dialog->Octets(), Core.Clock()))
                QMessageBox::warning(this, MessageTitle,
                                     QStringLiteral("Mehr als %1 Volumenlimits sind nicht möglich.").arg(TLimitFile::MaxLimits));
        });
    });
    dialog->open();
}

void TUserGrid::IPsentfernenmit100kB1Click()
{
    // Only a damaged counter stops the removal; the users removed before it stay
    // removed, and the error report says why instead of the message.
    bool done = false;
    Core.Guard([&] {
        Daten.RemoveLowTrafficUsers(100 * 1024);
        done = true;
    });
    if (!done)
        return;
    QMessageBox::information(
        this, MessageTitle, QStringLiteral("Alle IPs mit weniger Traffic als 100 kB wurden aus der Liste \nentfernt!"));
}

void TUserGrid::IPTrafficCounterauf0setzen1Click()
{
    Daten.ResetUserTotals();
    QMessageBox::information(this, MessageTitle, QStringLiteral("Traffic wurde auf 0 zurückgesetzt!"));
}

void TUserGrid::AlleClientsentfernen1Click()
{
    Daten.RemoveAllUsers();
    QMessageBox::information(this, MessageTitle, QStringLiteral("Alle Clients wurden entfernt!"));
}
