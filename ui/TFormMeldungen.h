#pragma once

#include <QWidget>

class QLabel;
class QTableView;
class TMessageLog;
class TMessageLogModel;

// "Meldungen": every message of the session, newest first with its time, also those
// the status line showed only for a moment. Opening it counts everything as read; what
// was new since the last look is bold. Created once, closing only hides it.
class TFormMeldungen : public QWidget {
    Q_OBJECT
public:
    TFormMeldungen(TMessageLog& log, QWidget* parent = nullptr);

    // "Meldungen", or "Meldungen (3)" with what came since the list was last opened.
    static QString ButtonText(int unseen);

    // Shows the window at its newest message and marks every message as read.
    void Present();

    TMessageLogModel& Model() const { return *Rows; }
    QTableView& Grid() const { return *MessageGrid; }
    // The chosen message whole, with since when it is told (a long one is cut in the grid).
    QString DetailText() const;

private:
    void ShowDropped();
    void ShowDetail();

    TMessageLog& Log;
    TMessageLogModel* Rows = nullptr;
    QTableView* MessageGrid = nullptr;
    QLabel* DroppedLabel = nullptr;
    QLabel* Detail = nullptr;
};
