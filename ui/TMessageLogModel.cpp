/*
 * Shows the message log as a two-column table, newest row first. The constructor maps each change
 * signal of the log onto the model's row signals: a new message becomes an insert at row 0, a
 * repeat moves its row to the top, and an overflow removes the last row. Each begin and end call
 * must come in pairs around the log's change. data() builds the time text, the "(×N)" count, a
 * tooltip giving first and last time, and a bold font for messages newer than NewAfter.
 */
#include "TMessageLogModel.h"

#include "LocalTime.h"
#include "TMessageLog.h"

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QTime>

TMessageLogModel::TMessageLogModel(TMessageLog& log, QObject* parent) : QAbstractTableModel(parent), Log(log)
{
    connect(&Log, &TMessageLog::AboutToAdd, this, [this](int from) {
        // A negative `from` is a new entry and a positive one is a repeat's old row. Zero is a
        // repeat already on top, so nothing moves and only the dataChanged below applies.
        if (from < 0)
            beginInsertRows(QModelIndex(), 0, 0);
        else if (from > 0)
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), 0);
    });
    connect(&Log, &TMessageLog::Added, this, [this](int from) {
        if (from < 0)
            endInsertRows();
        else if (from > 0)
            endMoveRows();
        // Row 0 is always the entry just told, and its count and time may have changed even when
        // no row moved.
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
    });
    connect(&Log, &TMessageLog::AboutToDropOldest, this, [this] {
        // The oldest entry is always the bottom row, because rows are newest first.
        const int last = rowCount() - 1;
        beginRemoveRows(QModelIndex(), last, last);
    });
    connect(&Log, &TMessageLog::DroppedOldest, this, [this] { endRemoveRows(); });
}

void TMessageLogModel::SetNewAfter(std::uint64_t serial)
{
    if (serial == NewAfter)
        return;
    NewAfter = serial;
    // Only the font changes, so the signal is limited to FontRole over every row; an empty log
    // sends nothing.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::FontRole});
}

QString TMessageLogModel::TimeText(const TLocalTime& time)
{
    // Day counts whole days from the base date here and MsOfDay is the time within that day, so
    // Day + 1 with MsOfDay 3600000 is the next day at 01:00:00.
    const QDateTime local(QDate(1899, 12, 30).addDays(time.Day), QTime::fromMSecsSinceStartOfDay(time.MsOfDay));
    return local.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

int TMessageLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Log.Count());
}

int TMessageLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TMessageLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TMessageLog::TEntry& entry = Log.Entry(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == ColZeit)
            return TimeText(entry.Last);
        if (entry.Repeats > 1)
            return QStringLiteral("%1 (×%2)").arg(entry.Text).arg(entry.Repeats);
        return entry.Text;
    case Qt::ToolTipRole:
        // A long message reads whole here; a folded one also says since when.
        if (entry.First.Day != entry.Last.Day || entry.First.MsOfDay != entry.Last.MsOfDay)
            return QStringLiteral("%1\nzuerst %2, zuletzt %3")
                .arg(entry.Text, TimeText(entry.First), TimeText(entry.Last));
        return entry.Text;
    case Qt::FontRole:
        if (entry.Serial > NewAfter) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default: return {};
    }
}

QVariant TMessageLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == ColZeit ? QStringLiteral("Zeit") : QStringLiteral("Meldung");
}
