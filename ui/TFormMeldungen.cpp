/*
 * A window that lists the messages of a TMessageLog in a grid, through a TMessageLogModel, and
 * shows the chosen message whole in a label below the grid. Present reads the log's "seen up to"
 * mark so the model can tell which rows are new, marks everything seen, and brings the window up
 * with the top row chosen. While the window is visible, any rise in the unseen count is marked
 * seen at once. A label under the grid tells how many older messages the log has dropped,
 * refreshed on each DroppedOldest and on each Present.
 */
#include "TFormMeldungen.h"

#include "GridStyle.h"
#include "TMessageLog.h"
#include "TMessageLogModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Qt::Window makes this a top-level window even though it has a parent, which still owns it.
TFormMeldungen::TFormMeldungen(TMessageLog& log, QWidget* parent) : QWidget(parent, Qt::Window), Log(log)
{
    setObjectName(QStringLiteral("FormMeldungen"));
    setWindowTitle(QStringLiteral("Meldungen"));
    resize(820, 420);

    // The model is parented to the form, so it lives as long as the form does.
    Rows = new TMessageLogModel(Log, this);
    MessageGrid = MakeGrid(this, "MeldungenGrid", Rows, false);
    MessageGrid->setItemDelegate(new TWholeTextDelegate(MessageGrid));
    // The time column fits its text and the last column takes whatever width remains.
    MessageGrid->horizontalHeader()->setSectionResizeMode(TMessageLogModel::ColZeit, QHeaderView::ResizeToContents);
    MessageGrid->horizontalHeader()->setStretchLastSection(true);
    Detail = new QLabel(this);
    Detail->setObjectName(QStringLiteral("DetailLabel"));
    Detail->setWordWrap(true);
    Detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Leaves room for three lines of text even while no message is chosen.
    Detail->setMinimumHeight(3 * Detail->fontMetrics().lineSpacing());
    Detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Either signal rewrites the label: a new current row, or a change in the model's data that
    // may have altered the text of the shown row.
    connect(MessageGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TFormMeldungen::ShowDetail);
    connect(Rows, &QAbstractItemModel::dataChanged, this, &TFormMeldungen::ShowDetail);
    DroppedLabel = new QLabel(this);
    DroppedLabel->setObjectName(QStringLiteral("DroppedLabel"));
    DroppedLabel->hide();
    auto* closeButton = new QPushButton(QStringLiteral("Schließen"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    // What comes while the list is open is read as it arrives.
    connect(&Log, &TMessageLog::UnseenChanged, this, [this](int unseen) {
        // Only a positive count is cleared, and only while the window is shown; a hidden window
        // leaves the count standing for ButtonText.
        if (unseen > 0 && isVisible())
            Log.MarkSeen();
    });
    connect(&Log, &TMessageLog::DroppedOldest, this, &TFormMeldungen::ShowDropped);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(DroppedLabel, 1);
    buttons->addStretch(0);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MessageGrid, 1);
    layout->addWidget(Detail);
    layout->addLayout(buttons);
}

QString TFormMeldungen::ButtonText(int unseen)
{
    // For example, 3 gives "Meldungen (3)", while 0 or less gives plain "Meldungen".
    return unseen > 0 ? QStringLiteral("Meldungen (%1)").arg(unseen) : QStringLiteral("Meldungen");
}

void TFormMeldungen::Present()
{
    // The old mark is read before MarkSeen moves it, so the model can still flag the rows that
    // came after the last look.
    Rows->SetNewAfter(Log.SeenUpTo());
    Log.MarkSeen();
    ShowDropped();
    show();
    raise();
    activateWindow();
    // The newest message is the one shown whole, unless one is chosen already.
    if (!MessageGrid->currentIndex().isValid() && Rows->rowCount() > 0)
        MessageGrid->setCurrentIndex(Rows->index(0, TMessageLogModel::ColMeldung));
    // The newest messages are at the top of the grid.
    MessageGrid->scrollToTop();
}

QString TFormMeldungen::DetailText() const
{
    const QModelIndex current = MessageGrid->currentIndex();
    // The whole text is taken from the tool-tip role of the message column, whichever cell is
    // current; with no current row the text is empty, which clears the label.
    return current.isValid() ? current.siblingAtColumn(TMessageLogModel::ColMeldung).data(Qt::ToolTipRole).toString()
                             : QString();
}

void TFormMeldungen::ShowDetail()
{
    Detail->setText(DetailText());
}

void TFormMeldungen::ShowDropped()
{
    // The label stays hidden while nothing has been dropped.
    DroppedLabel->setVisible(Log.Dropped() > 0);
    DroppedLabel->setText(QStringLiteral("%1 ältere Meldungen nicht mehr in der Liste (sie hält die letzten %2).")
                              .arg(Log.Dropped())
                              .arg(Log.Capacity()));
}
