/*
 * Sets up the program's read-only grids and fits their columns to what they show. SetUpGrid fixes
 * selection, editing, row height and section sizes. FitColumnsToText measures headers and the rows
 * on screen with TextWidth, CellPadding and DecorationRoom, may narrow one column so the stretched
 * one keeps room, and hands out spare width. TWholeTextDelegate paints cell text with
 * CellTextMargin instead of the style's margins, and CutText repeats the same room arithmetic so
 * its tooltip follows what paint cuts.
 */
#include "GridStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <cmath>

QFont GridFont(bool bold, bool italic)
{
    QFont font;
    font.setPointSizeF(8);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QTableView* MakeGrid(QWidget* parent, const char* name, QAbstractItemModel* model, bool compact)
{
    auto* grid = new QTableView(parent);
    SetUpGrid(grid, name, model, compact);
    return grid;
}

void SetUpGrid(QTableView* grid, const char* name, QAbstractItemModel* model, bool compact)
{
    grid->setObjectName(QString::fromLatin1(name));
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setHighlightSections(false);
    // Fitted columns decide their own widths; the stretched last one may become narrow
    // and shows what it cuts in a tooltip.
    grid->horizontalHeader()->setMinimumSectionSize(24);
    grid->horizontalHeader()->setDefaultSectionSize(40);
    if (compact) {
        grid->setFont(GridFont());
        grid->horizontalHeader()->setFont(GridFont());
    }
}

int TextWidth(const QFont& font, const QString& text, const QPaintDevice* device)
{
    // Whole pixels rounded up: text is laid out, and cut, by its fractional width.
    return static_cast<int>(std::ceil(QFontMetricsF(font, device).horizontalAdvance(text)));
}

int CellPadding(const QTableView* grid)
{
    // With CellTextMargin 1 and grid lines shown, this is 2 + 1 = 3 pixels.
    return 2 * CellTextMargin + (grid->showGrid() ? 1 : 0);
}

int DecorationRoom(const QTableView* grid)
{
    // The grid's own icon size if set, else the style's small icon; a 16-pixel icon needs 16 + 2 =
    // 18 pixels.
    const int icon = grid->iconSize().isValid() ? grid->iconSize().width()
                                                : grid->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, grid);
    return icon + 2 * CellTextMargin;
}

namespace {
// What a header section needs for its bold caption and, where the grid sorts, the
// sort mark.
int HeaderWidth(const QHeaderView* header, int column)
{
    const QAbstractItemModel* model = header->model();
    const QVariant fontRole = model->headerData(column, Qt::Horizontal, Qt::FontRole);
    const QFont font = fontRole.isValid() ? fontRole.value<QFont>() : header->font();
    const QString text = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QStyle* style = header->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    int width = TextWidth(font, text, header) + 2 * margin + 2;
    // Only the sorted column shows the mark.
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column)
        width += style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
    return width;
}
}

bool FitColumnsToText(QTableView* grid, const std::vector<int>& columns, int stretched, int givesWay)
{
    const QAbstractItemModel* model = grid->model();
    QHeaderView* header = grid->horizontalHeader();
    const int rows = model->rowCount();
    // rowAt gives -1 where no row lies at that point: an empty top means start at 0, and a
    // viewport reaching past the last row means end at rows - 1. With no rows, only the header is
    // measured.
    int first = grid->rowAt(0);
    int last = grid->rowAt(grid->viewport()->height() - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    const int padding = CellPadding(grid);
    const int decoration = DecorationRoom(grid);
    // Starts from the header's width so a column never gets narrower than its caption, then takes
    // each visible cell's text plus padding, plus DecorationRoom for a cell with a picture.
    auto widestOf = [&](int column) {
        int widest = HeaderWidth(header, column);
        for (int row = first; row <= last && row < rows; ++row) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString();
            const QVariant font = index.data(Qt::FontRole);
            // Measured for the grid's own screen: its resolution may differ from the default.
            int width = TextWidth(font.isValid() ? font.value<QFont>().resolve(grid->font()) : grid->font(), text,
                                  grid->viewport());
            width += padding;
            if (index.data(Qt::DecorationRole).isValid())
                width += decoration;
            widest = std::max(widest, width);
        }
        return widest;
    };
    std::vector<std::pair<int, int>> widths;
    int total = 0;
    for (int column : columns) {
        // Hidden columns are neither resized nor counted in the total.
        if (grid->isColumnHidden(column))
            continue;
        widths.emplace_back(column, widestOf(column));
        total += widths.back().second;
    }
    if (widths.empty())
        return true;
    // Measured the same way as the fitted columns, but never resized here; 0 when there is none.
    const int stretchedWidest = stretched >= 0 ? widestOf(stretched) : 0;
    bool whole = true;
    // Example: viewport 600, fitted total 560 and stretched widest 120 give wanted = 80 and over =
    // 560 + 80 - 600 = 40, so a 150-pixel givesWay column becomes 110 and the result is false.
    if (givesWay >= 0 && stretched >= 0) {
        // A long interface name must not push the name out of sight.
        const int wanted = std::max(std::min(stretchedWidest, StretchedRoom), HeaderWidth(header, stretched));
        const int over = total + wanted - grid->viewport()->width();
        whole = over <= 0;
        for (auto& [column, width] : widths) {
            if (column != givesWay || over <= 0)
                continue;
            // The header width is the floor, so part of `over` may remain; `whole` is already
            // false then.
            const int narrowed = std::max(HeaderWidth(header, column), width - over);
            total -= width - narrowed;
            width = narrowed;
        }
    }
    // Room the stretched column does not need goes, a few pixels each, to the fitted
    // ones, so that right-aligned numbers do not run into their neighbours' units.
    const int spare = grid->viewport()->width() - total - stretchedWidest;
    // Example: viewport 600, total 400, stretched widest 100 and 4 columns give spare 100, then 25
    // each, clamped to 8; a negative spare gives 0.
    const int extra = std::clamp(spare / static_cast<int>(widths.size()), 0, SpareMargin);
    for (const auto& [column, width] : widths)
        if (header->sectionSize(column) != width + extra)
            header->resizeSection(column, width + extra);
    return whole;
}

// paint and CutText both go through this, so both see the picture on the same side.
void TWholeTextDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (DecorationRight)
        option->decorationPosition = QStyleOptionViewItem::Right;
}

void TWholeTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style paints the cell's background and selection; the text gets all of the
    // cell but CellTextMargin on either side, and the picture, if any, stands at the
    // text's right or left with the same margins.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    const QIcon icon = cell.icon;
    const QSize iconSize = cell.decorationSize;
    const bool decorated = cell.features & QStyleOptionViewItem::HasDecoration;
    // The copy loses its text and icon, so the style draws only background, focus and selection;
    // the text and picture are drawn below with the narrower margins.
    cell.text.clear();
    cell.icon = QIcon();
    cell.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    QRect room = cell.rect.adjusted(CellTextMargin, 0, -CellTextMargin, 0);
    const QIcon::Mode mode = !(cell.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : (cell.state & QStyle::State_Selected) ? QIcon::Selected
                                                                     : QIcon::Normal;
    if (decorated && !icon.isNull()) {
        const int top = room.top() + (room.height() - iconSize.height()) / 2;
        QRect iconRect;
        if (DecorationRight) {
            // Example: a cell spanning x 0 to 99 gives room 1 to 98; a 16-pixel icon starts at 83,
            // and the text room ends at 83 - 1 - 2 = 80.
            iconRect = QRect(room.right() - iconSize.width() + 1, top, iconSize.width(), iconSize.height());
            room.setRight(iconRect.left() - 1 - 2 * CellTextMargin);
        } else {
            iconRect = QRect(room.left(), top, iconSize.width(), iconSize.height());
            room.setLeft(iconRect.right() + 1 + 2 * CellTextMargin);
        }
        icon.paint(painter, iconRect, Qt::AlignCenter, mode);
    }
    // Only the background and any picture are drawn for an empty cell.
    if (text.isEmpty())
        return;
    // Disabled, then active window, else inactive, as the style chooses its text colours.
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
    const QFontMetrics metrics(cell.font, painter->device());
    // Elided with the cell's own elide mode to the room left beside the picture; never wrapped.
    painter->drawText(room, static_cast<int>(cell.displayAlignment) | Qt::TextSingleLine,
                      metrics.elidedText(text, cell.textElideMode, room.width()));
    painter->restore();
}

QString TWholeTextDelegate::CutText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (cell.text.isEmpty())
        return {};
    // Same room as paint: a 100-pixel cell with a 16-pixel picture leaves 100 - 2 - 16 - 2 = 80
    // pixels for the text.
    int room = cell.rect.width() - 2 * CellTextMargin;
    if (cell.features & QStyleOptionViewItem::HasDecoration)
        room -= cell.decorationSize.width() + 2 * CellTextMargin;
    const QPaintDevice* device = cell.widget;
    if (TextWidth(cell.font, cell.text, device) <= room)
        return {};
    return cell.text;
}

QString TWholeTextDelegate::ToolTipText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString whole = CutText(option, index);
    const QString own = index.data(Qt::ToolTipRole).toString();
    // If either text is empty the other is shown alone (or nothing); if both are present, the
    // whole text stands above the model's tooltip.
    if (whole.isEmpty() || own.isEmpty())
        return whole.isEmpty() ? own : whole;
    return whole + QLatin1Char('\n') + own;
}

bool TWholeTextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    // Tooltip events end here even when there is nothing to show; the open tooltip is then hidden
    // instead of the base class showing the model's tooltip. Other help events go to the base
    // class.
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const QString tip = ToolTipText(option, index);
        if (!tip.isEmpty())
            QToolTip::showText(event->globalPos(), tip, view);
        else
            QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
