/*
 * Holds the router rows as plain text and octet counts, and serves them to a table view. The rows
 * are written by other code; SetRowCount grows or shrinks the row vector with the matching insert
 * or remove signals, and RowsWritten then sends one dataChanged for every cell. The up and down
 * columns turn octets into megabytes on display. Only the address column is bold, and its header
 * always is.
 */
#include "TRouterGridModel.h"

#include "DisplayNumbers.h"

#include "GridStyle.h"

#include <QFont>

namespace {
// One header per column, in the order of the TColumn values; ColumnCount sizes the array.
const char* const Headers[TRouterGridModel::ColumnCount] = {"IP Router", "FlowSeq.", "l.Time", "C", "UP", "DOWN", "P. Loss"};
}

TRouterGridModel::TRouterGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int TRouterGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TRouterGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRouterGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(Rows.size()))
        return {};
    const TRouterGridRow& row = Rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColIP: return QString::fromStdString(row.IP);
        case ColSequenz: return QString::fromStdString(row.Sequenz);
        case ColTime: return QString::fromStdString(row.Time);
        case ColRecordCount: return QString::fromStdString(row.RecordCount);
        // Upload and Download are kept as counts and formatted only here, so writers never store
        // display text for them.
        case ColUp: return DisplayMegabytes(static_cast<double>(row.Upload)) + QStringLiteral(" MB");
        case ColDown: return DisplayMegabytes(static_cast<double>(row.Download)) + QStringLiteral(" MB");
        case ColPLoss: return QString::fromStdString(row.PLoss);
        default: return {};
        }
    case Qt::FontRole:
        if (index.column() == ColIP)
            return GridFont(true);
        return {};
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case ColIP:
        case ColSequenz: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        case ColRecordCount: return QVariant::fromValue(Qt::AlignCenter);
        default: return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
    default:
        return {};
    }
}

QVariant TRouterGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the columns get Qt's default header data.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Headers[section]);
    if (role == Qt::FontRole)
        return GridFont(true);
    if (role == Qt::TextAlignmentRole) {
        // Both address and sequence headers sit left, like their cells.
        if (section <= ColSequenz)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        if (section == ColRecordCount)
            return QVariant::fromValue(Qt::AlignCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

void TRouterGridModel::SetRowCount(std::size_t count)
{
    const std::size_t before = Rows.size();
    // Rows are only ever added or removed at the end; going from 3 to 5 inserts rows 3 to 4,
    // default-constructed until written. Equal counts send nothing.
    if (count > before) {
        beginInsertRows(QModelIndex(), static_cast<int>(before), static_cast<int>(count) - 1);
        Rows.resize(count);
        endInsertRows();
    } else if (count < before) {
        beginRemoveRows(QModelIndex(), static_cast<int>(count), static_cast<int>(before) - 1);
        Rows.resize(count);
        endRemoveRows();
    }
}

void TRouterGridModel::RowsWritten()
{
    // An empty grid sends nothing, because index(-1, 0) would be invalid.
    if (!Rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}
