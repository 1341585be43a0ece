/*
 * A window that lists the flow-log entries held in TDaten, newest first, optionally narrowed to
 * one device, beside a bar chart of traffic per remote port. Refresh rebuilds both the rows and
 * the per-port totals from TDaten's parallel FlowLog arrays. It runs whenever the window is shown,
 * when the filter changes while the window is visible, and on each timer tick while automatic
 * refresh is on; closing the window stops the timer. The filter matches its address exactly, or
 * any IPv6 address that TDaten assigns to the same user row. Verlauf resolves a user row from the
 * selected flow or from the filter and emits HistoryRequested.
 */
#include "TFormProtokoll.h"

#include "DisplayNumbers.h"
#include "TBarChart.h"
#include "TDaten.h"
#include "Errors.h"
#include "GridStyle.h"
#include "TErrorReport.h"
#include "TTimer.h"
#include "StoreText.h"
#include "TextForms.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// These are the thresholds for charting a port; totals are divided by KiloByte to give the bar
// values.
constexpr std::int64_t KiloByte = 1024;
constexpr std::int64_t MegaByte = 1024 * 1024;

QString PlayingCaption(bool on)
{
    // The button caption shows whether the timer is running.
    return on ? QStringLiteral("Playing ...") : QStringLiteral("Auto Refresh");
}

// A port text of the flow log as an index into the port totals.
std::size_t PortSlot(const std::string& text)
{
    // The port must lie in 0..PortSlots-1. For example, "443" gives slot 443, while a negative or
    // larger number throws, naming the text.
    const std::int64_t port = StrToInt64(text);
    if (port < 0 || port >= static_cast<std::int64_t>(TFormProtokoll::PortSlots))
        throw EConvertError("'" + text + "' ist keine gültige Portnummer");
    return static_cast<std::size_t>(port);
}
}

TFormProtokoll::TFormProtokoll(TDaten& daten, TErrorReport& errors, QWidget* parent)
    : QWidget(parent, Qt::Window), Daten(daten), Errors(errors), PortTotals(PortSlots, 0)
{
    setObjectName(QStringLiteral("FormProtokoll"));
    setWindowTitle(QStringLiteral("Protokoll"));
    resize(1400, 620);

    auto* filterCaption = new QLabel(QStringLiteral("MAC Adress Filter:"), this);
    FilterLabel = new QLabel(this);
    FilterLabel->setObjectName(QStringLiteral("FilterLabel"));
    QFont bold = FilterLabel->font();
    bold.setBold(true);
    FilterLabel->setFont(bold);

    Model = new TFlowLogModel(this);
    FlowGrid = MakeGrid(this, "FlowGrid", Model, false);
    // The address columns hold the longest IPv6 text in full, in the bold font of local
    // addresses, whatever font the desktop gives.
    QFont boldCell = FlowGrid->font();
    boldCell.setBold(true);
    // Each address column is at least 150 pixels wide, else as wide as the longest IPv6 text in
    // bold plus 16 pixels of margin.
    const int address = std::max(
        150, QFontMetrics(boldCell).horizontalAdvance(QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")) + 16);
    // There are five widths, indexed by column, so ColumnCount must not exceed five.
    const int widths[] = {address, 80, address, 80, 100};
    int gridWidth = 24;
    for (int c = 0; c < TFlowLogModel::ColumnCount; ++c) {
        FlowGrid->setColumnWidth(c, widths[c]);
        gridWidth += widths[c];
    }
    // The fixed width is the sum of the columns plus 24 pixels; the chart column takes the
    // remaining width because of its stretch.
    FlowGrid->setFixedWidth(gridWidth);

    auto* chartCaption = new QLabel(QStringLiteral("Traffic auf Ports verteilt (>1 KB):"), this);
    chartCaption->setFont(bold);
    PortChart = new TBarChart(Qt::Horizontal, QString(), this);
    PortChart->setObjectName(QStringLiteral("PortChart"));
    PortChart->SetValueTitle(QStringLiteral("in KByte"));

    RefreshButton = new QPushButton(PlayingCaption(false), this);
    RefreshButton->setObjectName(QStringLiteral("RefreshButton"));
    VerlaufButton = new QPushButton(QStringLiteral("Verlauf"), this);
    VerlaufButton->setObjectName(QStringLiteral("VerlaufButton"));
    auto* closeButton = new QPushButton(QStringLiteral("Beenden"), this);
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    Timer1 = new TTimer(RefreshInterval, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Each timer tick rebuilds the grid and the chart, but only while the timer is enabled.
    connect(Timer1, &TTimer::Timeout, this, &TFormProtokoll::Refresh);
    connect(RefreshButton, &QPushButton::clicked, this, &TFormProtokoll::CoolBtn2Click);
    connect(VerlaufButton, &QPushButton::clicked, this, &TFormProtokoll::VerlaufClick);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* top = new QHBoxLayout;
    top->addWidget(filterCaption);
    top->addWidget(FilterLabel, 1);
    auto* chartColumn = new QVBoxLayout;
    chartColumn->addWidget(chartCaption);
    chartColumn->addWidget(PortChart, 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(FlowGrid);
    middle->addLayout(chartColumn, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(RefreshButton);
    buttons->addWidget(VerlaufButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
}

void TFormProtokoll::SetFilterAddress(const std::string& address)
{
    // FilterRow is not updated here; the next Refresh derives it from the new filter.
    Filter = address;
    FilterLabel->setText(FromStoreText(address));
    // An open window lists what its filter label says at once, not at a later refresh
    // (which never comes while automatic refresh is off); a hidden one refreshes when
    // it is shown.
    if (isVisible())
        Refresh();
}

std::optional<TIpAddress> TFormProtokoll::DeviceAddress(const std::string& text)
{
    // Text without a colon is treated as IPv4 or another key and never as a device's IPv6 address.
    if (text.find(':') == std::string::npos)
        return std::nullopt;
    return TIpAddress::ParseV6(text);
}

bool TFormProtokoll::IsLocal(const std::string& address) const
{
    if (Daten.IsLocalAddress(address))
        return true;
    // An IPv6 address of a device is local wherever its prefix lies: the router said so.
    const std::optional<TIpAddress> v6 = DeviceAddress(address);
    // A non-negative IPv6User result is the user row that owns the address.
    return v6 && Daten.IPv6User(*v6) >= 0;
}

bool TFormProtokoll::OfFilter(const std::string& address) const
{
    // An exact match wins. Otherwise an IPv6 address matches when it belongs to the filter's user
    // row, taken from the last Refresh; a FilterRow of -1 allows only exact matches.
    if (address == Filter)
        return true;
    const std::optional<TIpAddress> v6 = FilterRow >= 0 ? DeviceAddress(address) : std::nullopt;
    return v6 && Daten.IPv6User(*v6) == FilterRow;
}

bool TFormProtokoll::AutoRefresh() const
{
    return Timer1->Enabled();
}

void TFormProtokoll::SetAutoRefresh(bool on)
{
    Timer1->SetEnabled(on);
    RefreshButton->setText(PlayingCaption(on));
}

void TFormProtokoll::CoolBtn2Click()
{
    // The button toggles automatic refresh on and off.
    SetAutoRefresh(!AutoRefresh());
}

void TFormProtokoll::ClearGrid()
{
    Model->Clear();
}

void TFormProtokoll::Present()
{
    show();
    raise();
    activateWindow();
}

void TFormProtokoll::PresentFor(const std::string& address)
{
    // Automatic refresh is switched on and the old rows are cleared before the filter is set. A
    // visible window refreshes inside SetFilterAddress; a hidden one refreshes through showEvent
    // when Present shows it.
    SetAutoRefresh(true);
    ClearGrid();
    SetFilterAddress(address);
    Present();
}

int TFormProtokoll::UserOf(const std::string& address) const
{
    // An empty address belongs to no user.
    if (address.empty())
        return -1;
    // The user list is checked first; only when the address is not there is it tried as a device's
    // IPv6 address.
    const int row = Daten.UserIP.IndexOf(address);
    if (row >= 0)
        return row;
    const std::optional<TIpAddress> v6 = DeviceAddress(address);
    return v6 ? Daten.IPv6User(*v6) : -1;
}

void TFormProtokoll::VerlaufClick()
{
    int user = -1;
    const QModelIndexList selected = FlowGrid->selectionModel()->selectedRows();
    const auto& rows = Model->Rows();
    // The selected row is checked against the model's rows before it is indexed.
    if (!selected.isEmpty() && static_cast<std::size_t>(selected.front().row()) < rows.size()) {
        // The flow's local side: the filter's device when the flow is one of its own,
        // else the source before the destination.
        const TFlowLogRow& flow = rows[static_cast<std::size_t>(selected.front().row())];
        // For example, if the filter is user row 4 and the flow's destination is an IPv6 address
        // of row 4, the destination is chosen even when the source is local too.
        const int filtered = UserOf(Filter);
        for (const QString& address : {flow.SrcIP, flow.DstIP}) {
            const int of = UserOf(address.toStdString());
            if (of >= 0 && of == filtered) {
                user = of;
                break;
            }
        }
        // When neither side belongs to the filter's user, the first local side that resolves to a
        // user is chosen.
        if (user < 0) {
            if (flow.SrcLocal)
                user = UserOf(flow.SrcIP.toStdString());
            if (user < 0 && flow.DstLocal)
                user = UserOf(flow.DstIP.toStdString());
        }
    } else {
        user = UserOf(Filter);
    }
    // No resolvable user means no signal is sent.
    if (user < 0)
        return;
    const auto row = static_cast<std::size_t>(user);
    // UserIP and UserMAC are read at the same row, so they are treated as parallel lists.
    emit HistoryRequested(Daten.UserIP[row], Daten.UserMAC[row]);
}

void TFormProtokoll::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every show rebuilds the list, so the window opens with current rows even while automatic
    // refresh is off.
    Refresh();
}

void TFormProtokoll::closeEvent(QCloseEvent* event)
{
    // Stopping the timer here keeps a closed window from refreshing on every tick.
    SetAutoRefresh(false);
    event->accept();
}

void TFormProtokoll::Refresh()
{
    // The filter names a user by its key; the device's IPv6 addresses are its flows too.
    FilterRow = Filter.empty() ? -1 : Daten.UserIP.IndexOf(Filter);
    const std::size_t entries = Daten.FlowLogTraffic.size();
    std::vector<TFlowLogRow> rows;
    // The totals start from zero on each refresh, so nothing is counted twice.
    std::fill(PortTotals.begin(), PortTotals.end(), 0);
    try {
        for (std::size_t k = 0; k < entries; ++k) {
            // The loop walks from the last stored entry back to the first; with 3 entries, e takes
            // the values 2, 1, 0, so the grid lists the newest first.
            const std::size_t e = entries - 1 - k;
            const std::string& src = Daten.FlowLogSrcIP[e];
            const std::string& dst = Daten.FlowLogDstIP[e];
            // A flow is kept when either of its sides matches the filter.
            if (!Filter.empty() && !OfFilter(src) && !OfFilter(dst))
                continue;
            TFlowLogRow& row = rows.emplace_back();
            row.SrcIP = FromStoreText(src);
            row.SrcPort = FromStoreText(Daten.FlowLogSrcPort[e]);
            row.DstIP = FromStoreText(dst);
            row.DstPort = FromStoreText(Daten.FlowLogDstPort[e]);
            const double octets = StrToFloat(Daten.FlowLogTraffic[e]);
            // Zero or negative traffic leaves the traffic cell empty.
            if (octets > 0)
                row.Traffic = DisplayKilobytes(octets, 2) + QStringLiteral(" kB");
            row.SrcLocal = IsLocal(src);
            row.DstLocal = IsLocal(dst);
            // Per port of the remote side: octets of local addresses (or of the one in
            // the filter), 64-bit so a large flow is charted rather than an error.
            if (row.SrcLocal && (Filter.empty() || OfFilter(src)))
                PortTotals[PortSlot(Daten.FlowLogDstPort[e])] += StrToInt64(Daten.FlowLogTraffic[e]);
            if (row.DstLocal && (Filter.empty() || OfFilter(dst)))
                PortTotals[PortSlot(Daten.FlowLogSrcPort[e])] += StrToInt64(Daten.FlowLogTraffic[e]);
        }
    } catch (const EVexalError& error) {
        // The rows built before the failing entry are still shown, and the chart is cleared. A
        // message that repeats on every tick is reported only once; a successful refresh clears
        // LastError, so the same error is reported again if it comes back.
        Model->SetRows(std::move(rows), entries);
        PortChart->Clear();
        if (error.what() != LastError) {
            LastError = error.what();
            Errors.Report(QString::fromUtf8(error.what()));
        }
        return;
    }
    LastError.clear();
    Model->SetRows(std::move(rows), entries);

    std::vector<TBar> bars;
    for (std::size_t port = 0; port < PortSlots; ++port) {
        const std::int64_t total = PortTotals[port];
        // The bars are in whole kilobytes, by integer division: 1,572,864 octets give 1536 in red,
        // 2048 give 2 in blue, and 1024 or less are not charted.
        if (total > MegaByte)
            bars.push_back({static_cast<double>(total / KiloByte), QString::number(port), QColor(Qt::red)});
        else if (total > KiloByte)
            bars.push_back({static_cast<double>(total / KiloByte), QString::number(port), QColor(Qt::blue)});
    }
    PortChart->SetBars(std::move(bars));
}
