/*
 * Shows every device's traffic summed over a date range read from the local history file, in a
 * table whose unit can be switched, and saves the same rows as CSV. Present takes the billing
 * period that holds today and passes it to ShowPeriod. It also passes the history path and a copy
 * of the store's names. ShowPeriod fills the date fields and calls Load, which reads on a worker
 * QThread into a shared result. The finished handler runs on the window's thread: it moves the
 * rows into Rows, sets Error and HaveReport, and calls ShowRows to rebuild the table. Only one
 * reading runs at a time, and a Load during one sets ReadAgain so the handler starts one more
 * reading when it ends.
 */
#include "TFormBericht.h"

#include "BillingPeriod.h"
#include "CsvFileName.h"
#include "TCollector.h"
#include "THistoryKeeper.h"
#include "TLocalHistory.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {
// Turns a serial day number into a QDate through its civil year, month and day, for the billing
// period's bounds.
QDate DateOf(std::int64_t serialDay)
{
    const TCivilDate civil = CivilDateOf(serialDay);
    return QDate(civil.Year, civil.Month, civil.Day);
}

// Both date fields share the day.month.year display and a calendar popup.
QDateEdit* DateEdit()
{
    auto* edit = new QDateEdit;
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setCalendarPopup(true);
    return edit;
}
}

TFormBericht::TFormBericht(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormBericht"));
    setWindowTitle(QStringLiteral("Bericht"));
    resize(860, 560);
    FromEdit = DateEdit();
    FromEdit->setObjectName(QStringLiteral("From"));
    ToEdit = DateEdit();
    ToEdit->setObjectName(QStringLiteral("To"));
    Units = new QComboBox;
    Units->setObjectName(QStringLiteral("Unit"));
    Units->addItems({QStringLiteral("Oktette"), QStringLiteral("MB"), QStringLiteral("GB")});
    auto* show = new QPushButton(QStringLiteral("Anzeigen"));
    show->setObjectName(QStringLiteral("Show"));
    // Edited dates are read only when "Anzeigen" is pressed; changing a date field alone starts
    // nothing.
    connect(show, &QPushButton::clicked, this, &TFormBericht::Load);
    // The unit changes the text only: the rows read stay.
    connect(Units, &QComboBox::currentIndexChanged, this, &TFormBericht::ShowRows);
    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel(QStringLiteral("Von")));
    period->addWidget(FromEdit);
    period->addWidget(new QLabel(QStringLiteral("Bis")));
    period->addWidget(ToEdit);
    period->addWidget(new QLabel(QStringLiteral("Einheit")));
    period->addWidget(Units);
    period->addWidget(show);
    period->addStretch(1);

    Grid = new QTableWidget(0, 0);
    Grid->setObjectName(QStringLiteral("Rows"));
    Grid->verticalHeader()->hide();
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->horizontalHeader()->setStretchLastSection(true);
    StatusLabel = new QLabel;
    StatusLabel->setObjectName(QStringLiteral("Status"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Save = buttons->addButton(QStringLiteral("Speichern…"), QDialogButtonBox::ActionRole);
    Save->setObjectName(QStringLiteral("SaveCsv"));
    // Stays disabled until a reading succeeds; ShowRows then sets it from HaveReport.
    Save->setEnabled(false);
    connect(Save, &QPushButton::clicked, this, &TFormBericht::SaveCsvAsked);
    // The suggested name comes from the period last read, not from the date fields as they stand.
    AskCsvPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Bericht als CSV speichern"), SuggestedCsvName(),
                                            QStringLiteral("CSV-Dateien (*.csv)"));
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(period);
    layout->addWidget(Grid);
    layout->addWidget(StatusLabel);
    layout->addWidget(buttons);
}

TFormBericht::~TFormBericht()
{
    if (Reading)
        Reading->wait();
}

void TFormBericht::Present(TCollector& collector, const TLocalTime& now)
{
    const TBillingPeriod period = BillingPeriodOf(ClampBillingDay(collector.ExtraSettings().BillingDay), now.Day);
    // When the keeper holds no open history, the default file name is read instead.
    TLocalHistory* history = collector.HistoryKeeper().History();
    // The names are taken here, on the store's thread; the reading thread only reads them.
    ShowPeriod(history ? history->Path() : QString::fromUtf8(TLocalHistory::DefaultFileName),
               TReportNames(collector.Store()), DateOf(period.First), DateOf(period.Last));
    show();
    raise();
}

void TFormBericht::ShowPeriod(const QString& historyPath, const TReportNames& names, const QDate& from, const QDate& to)
{
    HistoryPath = historyPath;
    Names = names;
    FromEdit->setDate(from);
    ToEdit->setDate(to);
    Load();
}

void TFormBericht::Load()
{
    // Any number of calls during a reading collapse into one more reading afterwards, taken with
    // the dates in the fields at that time.
    if (Reading) {
        ReadAgain = true;
        return;
    }
    // A reversed range is shown as an error without starting a thread, and Save is disabled
    // because HaveReport is false.
    if (FromEdit->date() > ToEdit->date()) {
        HaveReport = false;
        Rows.clear();
        Error = QStringLiteral("Der Anfang liegt nach dem Ende.");
        ShowRows();
        return;
    }
    TReportRequest request;
    request.From = FromEdit->date().toString(Qt::ISODate);
    request.To = ToEdit->date().toString(Qt::ISODate);
    request.Summed = true;
    request.Names = Names;
    // The worker writes the result and the finished handler reads it only after the thread
    // function has returned, so the two never touch it at once.
    auto result = std::make_shared<TReportRows>();
    // Copied so the worker never reads the member, which a later ShowPeriod may change while it
    // runs.
    const QString path = HistoryPath;
    Reading = QThread::create([result, path, request] { *result = ReadHistoryReport(path, request); });
    // Made a child of the window; the handler frees it with deleteLater once it has finished.
    Reading->setParent(this);
    // The dates of this request are captured so ShownFrom and ShownTo name what was actually read,
    // even if the fields changed meanwhile.
    connect(Reading, &QThread::finished, this, [this, result, from = request.From, to = request.To] {
        Reading->deleteLater();
        // Cleared before the repeat Load below; otherwise that Load would only set ReadAgain
        // again.
        Reading = nullptr;
        ShownFrom = from;
        ShownTo = to;
        Rows = std::move(result->Rows);
        Error = result->Error;
        // An empty row set with no error still counts as a report and can be saved.
        HaveReport = Error.isEmpty();
        ShowRows();
        if (ReadAgain) {
            ReadAgain = false;
            Load();
        }
        // Emitted after a repeat reading may have started, so Loading() can already be true again
        // when Loaded arrives.
        emit Loaded();
    });
    StatusLabel->setText(QStringLiteral("Der Verlauf wird gelesen…"));
    Reading->start();
}

TReportUnit TFormBericht::ChosenUnit() const
{
    // The indexes follow the order the items were added; any other index, such as -1, falls back
    // to octets.
    switch (Units->currentIndex()) {
    case 1: return TReportUnit::Megabytes;
    case 2: return TReportUnit::Gigabytes;
    default: return TReportUnit::Octets;
    }
}

void TFormBericht::ShowRows()
{
    Save->setEnabled(HaveReport);
    // Without a report the table is emptied and the status shows the error, or nothing when Error
    // is empty.
    if (!HaveReport) {
        Grid->clear();
        Grid->setRowCount(0);
        Grid->setColumnCount(0);
        StatusLabel->setText(Error.isEmpty() ? QString() : QStringLiteral("Bericht: ") + Error);
        return;
    }
    // The first line of the table is taken as the header, the remaining lines as data rows.
    const std::vector<QStringList> table = HistoryReportTable(Rows, true, ChosenUnit());
    const QStringList& header = table.front();
    Grid->clear();
    Grid->setColumnCount(static_cast<int>(header.size()));
    Grid->setHorizontalHeaderLabels(header);
    Grid->setRowCount(static_cast<int>(table.size() - 1));
    // Upload and download: the two columns before the name, the last one.
    const qsizetype firstNumber = header.size() - 3;
    for (std::size_t row = 1; row < table.size(); ++row) {
        for (qsizetype column = 0; column < table[row].size(); ++column) {
            auto* item = new QTableWidgetItem(table[row][column]);
            if (column == firstNumber || column == firstNumber + 1)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Grid->setItem(static_cast<int>(row - 1), static_cast<int>(column), item);
        }
    }
    Grid->resizeColumnsToContents();
    // Counts Rows, the devices read, not the lines of the table.
    StatusLabel->setText(Rows.empty() ? QStringLiteral("Keine Geräte mit Traffic in diesem Zeitraum.")
                                      : QStringLiteral("%1 Geräte").arg(Rows.size()));
}

QString TFormBericht::Status() const
{
    return StatusLabel->text();
}

bool TFormBericht::SaveCsv(const QString& path, QString& error) const
{
    // The stored reading error is given when there is one; otherwise a generic reason is given.
    if (!HaveReport) {
        error = Error.isEmpty() ? QStringLiteral("Kein Bericht gelesen.") : Error;
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(HistoryReportText(Rows, true, TReportFormat::Csv, ChosenUnit()).toUtf8()) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString TFormBericht::SuggestedCsvName() const
{
    // Built from the period of the last finished reading, not from the date fields.
    return CsvFileName(QStringLiteral("bericht"), QString(), QDate::fromString(ShownFrom, Qt::ISODate),
                       QDate::fromString(ShownTo, Qt::ISODate));
}

void TFormBericht::SaveCsvAsked()
{
    // An empty path, whether from a cancelled dialog or from no asker at all, saves nothing.
    const QString path = AskCsvPath ? AskCsvPath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveCsv(path, error))
        QMessageBox::warning(this, QStringLiteral("Bericht"),
                             QStringLiteral("%1 kann nicht gespeichert werden: %2").arg(path, error));
}
