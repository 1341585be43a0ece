/*
 * A dialog that shows one device's traffic from the local history file in three tabs (hours, days
 * and billing months), each with a bar chart and a table. ShowDevice queries THistoryQuery for all
 * three series. It fills each chart with an upload bar and a download bar per period, oldest on
 * the left, and each table newest first with a sum row at the end. Each table cell shows megabytes
 * but keeps the exact octets under OctetsRole, which is what SaveCsv writes for the current tab.
 * Present first has the collector record and waits for the writes to finish, so the file already
 * holds the counts up to now.
 */
#include "TFormVerlauf.h"

#include "BillingPeriod.h"
#include "CsvFileName.h"
#include "CsvText.h"
#include "DisplayNumbers.h"
#include "StoreText.h"
#include "TBarChart.h"
#include "TCollector.h"
#include "THistoryKeeper.h"
#include "THistoryQuery.h"
#include "TLocalHistory.h"
#include "TReportNames.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QColor Blue(0, 0, 255);
const QColor Green(0, 128, 0);
// Octets are divided by this to give the chart's MB values.
constexpr double MB = 1024.0 * 1024.0;
// Each cell of octets keeps the exact figure beside the MB it shows.
constexpr int OctetsRole = Qt::UserRole;

QString Megabytes(std::int64_t octets)
{
    // The tables show their figures through the same DisplayMegabytes formatting.
    return DisplayMegabytes(static_cast<double>(octets));
}

QString LabelOf(const THistoryBucket& bucket, TFormVerlauf::TPeriod period, int billingDay)
{
    switch (period) {
    case TFormVerlauf::Hours:
        // The hour the clock shows twice when it goes back holds both.
        return bucket.Date.toString(QStringLiteral("dd.MM. ")) + QStringLiteral("%1 Uhr").arg(bucket.Hour, 2, 10, QLatin1Char('0'))
               + (bucket.RealHours == 2 ? QStringLiteral(" (zweimal)") : QString());
    case TFormVerlauf::Days:
        return bucket.Date.toString(QStringLiteral("dd.MM.yyyy"));
    default:
        // A billing month that does not begin on the 1st is named by its first day.
        return billingDay == 1 ? bucket.Date.toString(QStringLiteral("MM/yyyy"))
                               : QStringLiteral("ab ") + bucket.Date.toString(QStringLiteral("dd.MM.yyyy"));
    }
}
}

TFormVerlauf::TFormVerlauf(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormVerlauf"));
    setWindowTitle(QStringLiteral("Verlauf"));
    resize(820, 600);
    Title = new QLabel;
    QFont bold = Title->font();
    bold.setBold(true);
    bold.setPointSize(12);
    Title->setFont(bold);
    Tabs = new QTabWidget;
    // The captions are indexed by TPeriod, so their order must stay Hours, Days, Months.
    const QString captions[PeriodCount] = {QStringLiteral("Stunden (48 h)"), QStringLiteral("Tage (60 Tage)"),
                                           QStringLiteral("Monate")};
    for (int p = 0; p < PeriodCount; ++p) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        Charts[p] = new TBarChart(Qt::Vertical, QStringLiteral("Upload / Download in MB"));
        Charts[p]->SetToolTipText([](const std::vector<TBar>& bars, std::size_t i) {
            // Bars come in pairs: upload at the even index and download at the odd one, and only
            // the upload bar carries the label. For example, i = 5 gives up = 4, which names the
            // period, and "Download" with bar 5's value.
            const std::size_t up = i - i % 2;
            return QStringLiteral("%1 %2: %3 MB")
                .arg(bars[up].Label, i % 2 ? QStringLiteral("Download") : QStringLiteral("Upload"),
                     DisplayFixed(bars[i].Value, 3));
        });
        Tables[p] = new QTableWidget(0, 3);
        Tables[p]->setHorizontalHeaderLabels(
            {QStringLiteral("Zeitraum"), QStringLiteral("Upload MB"), QStringLiteral("Download MB")});
        Tables[p]->horizontalHeader()->setStretchLastSection(true);
        Tables[p]->verticalHeader()->hide();
        // The cells are read-only, so the octets kept beside the text cannot drift away from the
        // shown text.
        Tables[p]->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(Charts[p], 3);
        layout->addWidget(Tables[p], 2);
        Tabs->addTab(page, captions[p]);
    }
    // Which bar is which, in the colours of every chart of the program.
    Legend = new QLabel(QStringLiteral("<span style=\"color:%1\">&#9632;</span> Upload&nbsp;&nbsp;&nbsp;"
                                       "<span style=\"color:%2\">&#9632;</span> Download")
                            .arg(Blue.name(), Green.name()));
    Legend->setObjectName(QStringLiteral("Legend"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->setObjectName(QStringLiteral("Buttons"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QPushButton* saveCsv = buttons->addButton(QStringLiteral("Als CSV speichern…"), QDialogButtonBox::ActionRole);
    saveCsv->setObjectName(QStringLiteral("SaveCsv"));
    connect(saveCsv, &QPushButton::clicked, this, &TFormVerlauf::SaveCsvAsked);
    // By default the path comes from a save dialog that suggests SuggestedCsvName; this can be
    // replaced.
    AskCsvPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Verlauf als CSV speichern"), SuggestedCsvName(),
                                            QStringLiteral("CSV-Dateien (*.csv)"));
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title);
    layout->addWidget(Legend);
    layout->addWidget(Tabs);
    layout->addWidget(buttons);
}

QString TFormVerlauf::Caption() const
{
    return Title->text();
}

bool TFormVerlauf::SaveCsv(const QString& path, QString& error) const
{
    // Only the table of the current tab is written.
    const QTableWidget& table = *Tables[Tabs->currentIndex()];
    // The columns of --report's per-day CSV, the period in place of the date: a sheet
    // of several devices' files can be put together, each row saying whose it is.
    std::vector<QStringList> rows{{QStringLiteral("Zeitraum"), QStringLiteral("IP"), QStringLiteral("MAC"),
                                   QStringLiteral("Upload (Oktette)"), QStringLiteral("Download (Oktette)"),
                                   QStringLiteral("Name")}};
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < table.columnCount(); ++column) {
            const QTableWidgetItem* item = table.item(row, column);
            // Column 0 expands into the period, IP and MAC; a missing cell gives an empty field;
            // the other columns write the exact octets rather than the shown MB text. The sum row
            // is the table's last row, so it comes last in the file.
            if (column == 0)
                line << (item ? item->text() : QString()) << DeviceIP << DeviceMAC;
            else if (!item)
                line << QString();
            else
                line << QString::number(item->data(OctetsRole).toLongLong());
        }
        // The name closes each row, the header included, so every line has six fields.
        line << DeviceName;
        rows.push_back(line);
    }
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file as
    // it was; errorString gives the reason.
    if (!file.open(QIODevice::WriteOnly) || file.write(CsvText(rows).toUtf8()) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString TFormVerlauf::SuggestedCsvName() const
{
    const int tab = Tabs->currentIndex();
    // With no name the IP is used, and a tab with an empty series starts at today.
    return CsvFileName(QStringLiteral("verlauf"), DeviceName.isEmpty() ? DeviceIP : DeviceName,
                       FirstDay[tab].isValid() ? FirstDay[tab] : Today, Today);
}

void TFormVerlauf::SaveCsvAsked()
{
    // An unset AskCsvPath gives an empty path, which saves nothing, just as a cancelled dialog
    // does.
    const QString path = AskCsvPath ? AskCsvPath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveCsv(path, error))
        QMessageBox::warning(this, QStringLiteral("Verlauf"),
                             QStringLiteral("%1 kann nicht gespeichert werden: %2").arg(path, error));
}

void TFormVerlauf::ShowDevice(const QString& historyPath, const std::string& ip, const std::string& mac,
                              const TLocalTime& now, int billingDay, const QString& name)
{
    THistoryQuery query(historyPath);
    // The series are indexed by TPeriod, in the same order as the tabs.
    const std::vector<THistoryBucket> series[PeriodCount] = {query.Hourly(ip, mac, now), query.Daily(ip, mac, now),
                                                             query.Monthly(ip, mac, now, billingDay)};
    DeviceIP = FromStoreText(ip);
    DeviceMAC = FromStoreText(mac);
    DeviceName = name;
    const TCivilDate today = CivilDateOf(now.Day);
    Today = QDate(today.Year, today.Month, today.Day);
    for (int p = 0; p < PeriodCount; ++p)
        FirstDay[p] = series[p].empty() ? QDate() : series[p].front().Date;
    QString caption = QStringLiteral("Verlauf von %1 (%2)").arg(DeviceIP, DeviceMAC);
    if (!name.isEmpty())
        caption = QStringLiteral("Verlauf von %1: %2 (%3)").arg(name, DeviceIP, DeviceMAC);
    // A query error is appended to the title; the tables are still filled from whatever series
    // were returned.
    if (!query.Error().isEmpty())
        caption += QStringLiteral(": ") + query.Error();
    Title->setText(caption);
    for (int p = 0; p < PeriodCount; ++p) {
        std::vector<TBar> bars;
        QTableWidget& table = *Tables[p];
        const int count = static_cast<int>(series[p].size());
        // One row is added beyond the buckets, for the sum at index count.
        table.setRowCount(count + 1);
        // The sums are kept in 64 bits, like each bucket's octets.
        std::int64_t totalUp = 0;
        std::int64_t totalDown = 0;
        auto setRow = [&table](int at, const QString& when, std::int64_t up, std::int64_t down) {
            // setItem on a filled cell replaces the old item, so a second call of ShowDevice does
            // not stack items.
            table.setItem(at, 0, new QTableWidgetItem(when));
            for (const auto& [column, octets] : {std::pair{1, up}, std::pair{2, down}}) {
                auto* item = new QTableWidgetItem(Megabytes(octets));
                item->setData(OctetsRole, QVariant::fromValue<qlonglong>(octets));
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table.setItem(at, column, item);
            }
        };
        // The chart runs from the oldest period on the left to the current one on the
        // right; the table starts with the current one, the sum below them all.
        int row = count;
        for (const THistoryBucket& bucket : series[p]) {
            const QString label = LabelOf(bucket, static_cast<TPeriod>(p), billingDay);
            bars.push_back({static_cast<double>(bucket.UL) / MB, label, Blue});
            bars.push_back({static_cast<double>(bucket.DL) / MB, QString(), Green});
            setRow(--row, label, bucket.UL, bucket.DL);
            totalUp += bucket.UL;
            totalDown += bucket.DL;
        }
        setRow(count, QStringLiteral("Summe"), totalUp, totalDown);
        table.scrollToTop();
        Charts[p]->SetBars(std::move(bars));
    }
}

void TFormVerlauf::Present(TCollector& collector, const std::string& ip, const std::string& mac, const TLocalTime& now)
{
    // What is counted up to now is in the file before the window reads it.
    TLocalHistory* history = collector.HistoryKeeper().History();
    // Without a local history the default file is read as it stands and nothing is recorded first.
    if (history) {
        // Record must come before WaitForWrites, or the wait would not cover the counts just
        // taken.
        collector.HistoryKeeper().Record();
        history->WaitForWrites();
    }
    ShowDevice(history ? history->Path() : QString::fromUtf8(TLocalHistory::DefaultFileName), ip, mac, now,
               collector.ExtraSettings().BillingDay,
               TReportNames(collector.Store()).Of(FromStoreText(ip), FromStoreText(mac)));
    // show keeps the dialog modeless, unlike exec.
    show();
    raise();
}
