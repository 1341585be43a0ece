#pragma once

#include "HistoryReportRun.h"
#include "LocalTime.h"

#include <QDate>
#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QThread;
class TCollector;

// "Bericht…" of the main window: every device's traffic over a period (the current
// billing period unless another is chosen) from the local history, one row per device
// and a sum, in whole octets, MB or GB. The rows are --report --sum's, made by the same
// functions, and "Speichern…" writes the CSV --report --sum prints. The history is read
// on a thread of its own, so that a long period of a big network never holds up the
// window, whose thread counts the traffic.
class TFormBericht : public QDialog {
    Q_OBJECT
public:
    explicit TFormBericht(QWidget* parent = nullptr);
    // Waits for a reading under way: it uses nothing of the window, but its thread must
    // end before the window goes.
    ~TFormBericht() override;

    // Shows the billing period that holds now, with the devices named as the collector's
    // store names them, and brings the window to the front.
    void Present(TCollector& collector, const TLocalTime& now);
    // Reads the period from the history file at historyPath, naming devices by names.
    void ShowPeriod(const QString& historyPath, const TReportNames& names, const QDate& from, const QDate& to);
    // Reads the chosen period again ("Anzeigen"); one reading at a time, a request
    // during one is read after it.
    void Load();
    bool Loading() const { return Reading != nullptr; }

    QDateEdit& From() const { return *FromEdit; }
    QDateEdit& To() const { return *ToEdit; }
    QComboBox& Unit() const { return *Units; }
    QTableWidget& Table() const { return *Grid; }
    QString Status() const;

    // The report shown, as CSV: what --report --sum --from --to (with --unit) prints.
    // False, with the reason in error, when there is none or the file cannot be written.
    bool SaveCsv(const QString& path, QString& error) const;
    // "bericht-<from>-<to>.csv" of the period shown.
    QString SuggestedCsvName() const;
    // Asks where "Speichern…" saves; empty to cancel. A file dialog unless a test sets another.
    std::function<QString()> AskCsvPath;

signals:
    // A reading ended and the table shows it.
    void Loaded();

private:
    TReportUnit ChosenUnit() const;
    void ShowRows();
    void SaveCsvAsked();

    QString HistoryPath;
    TReportNames Names;
    // What the table shows: the period read and its rows, or why there are none.
    QString ShownFrom, ShownTo;
    std::vector<THistoryReportRow> Rows;
    QString Error;
    bool HaveReport = false;
    QThread* Reading = nullptr;
    bool ReadAgain = false;

    QDateEdit* FromEdit = nullptr;
    QDateEdit* ToEdit = nullptr;
    QComboBox* Units = nullptr;
    QTableWidget* Grid = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* Save = nullptr;
};
