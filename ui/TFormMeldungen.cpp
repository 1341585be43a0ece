#include "TFormMeldungen.h"

#include "GridStyle.h"
#include "TMessageLog.h"
#include "TMessageLogModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TFormMeldungen::TFormMeldungen(TMessageLog& log, QWidget* parent) : QWidget(parent, Qt::Window), Log(log)
{
    setObjectName(QStringLiteral("FormMeldungen"));
    setWindowTitle(QStringLiteral("Meldungen"));
    resize(820, 420);

    Rows = new TMessageLogModel(Log, this);
    MessageGrid = MakeGrid(this, "MeldungenGrid", Rows, false);
    MessageGrid->setItemDelegate(new TWholeTextDelegate(MessageGrid));
    MessageGrid->horizontalHeader()->setSectionResizeMode(TMessageLogModel::ColZeit, QHeaderView::ResizeToContents);
    MessageGrid->horizontalHeader()->setStretchLastSection(true);
    DroppedLabel = new QLabel(this);
    DroppedLabel->setObjectName(QStringLiteral("DroppedLabel"));
    DroppedLabel->hide();
    auto* closeButton = new QPushButton(QStringLiteral("Schließen"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    // What comes while the list is open is read as it arrives.
    connect(&Log, &TMessageLog::UnseenChanged, this, [this](int unseen) {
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
    layout->addLayout(buttons);
}

QString TFormMeldungen::ButtonText(int unseen)
{
    return unseen > 0 ? QStringLiteral("Meldungen (%1)").arg(unseen) : QStringLiteral("Meldungen");
}

void TFormMeldungen::Present()
{
    Rows->SetNewAfter(Log.SeenUpTo());
    Log.MarkSeen();
    ShowDropped();
    show();
    raise();
    activateWindow();
    MessageGrid->scrollToTop();
}

void TFormMeldungen::ShowDropped()
{
    DroppedLabel->setVisible(Log.Dropped() > 0);
    DroppedLabel->setText(QStringLiteral("%1 ältere Meldungen nicht mehr in der Liste (sie hält die letzten %2).")
                              .arg(Log.Dropped())
                              .arg(Log.Capacity()));
}
