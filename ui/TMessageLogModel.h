#pragma once

#include <QAbstractTableModel>

#include <cstdint>

class TMessageLog;
struct TLocalTime;

// The messages of the session as a table, newest first: "Zeit" (when last told, local
// date and time) and "Meldung" (with "(×N)" when told N times in these words). Follows
// the log row by row (a new message is a row insert, a repeat a move to the top), so a
// selection and the scroll position stay where they were.
class TMessageLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColZeit, ColMeldung, ColumnCount };

    explicit TMessageLogModel(TMessageLog& log, QObject* parent = nullptr);

    // Rows told after this serial of the log are shown bold: new since the last look.
    void SetNewAfter(std::uint64_t serial);

    // "13.12.2026 07:12:05"
    static QString TimeText(const TLocalTime& time);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TMessageLog& Log;
    std::uint64_t NewAfter = 0;
};
