/*
 * Builds the listener problem list from current facts, says each new or changed problem once, and
 * sets the status line to all of them.
 */
#include "TProblemReport.h"

#include "StatusTexts.h"
#include "TTimer.h"

#include <QStringList>

TProblemReport::TProblemReport(std::function<TCollectorFacts()> facts, QObject* parent)
    : QObject(parent), Facts(std::move(facts))
{
    Summary = new TTimer(1000, this, true);
    Summary->setObjectName(QStringLiteral("DropSummary"));
    connect(Summary, &TTimer::Timeout, this, &TProblemReport::Tell);
}

void TProblemReport::Tell()
{
    QHash<QString, QString> now;
    QStringList texts;
    for (TProblemText& problem : ListenerProblemList(Facts())) {
        texts << problem.Text;
        // A problem that went away and comes back is said again.
        if (Told.value(problem.Kind) != problem.Text)
            emit Problem(problem.Kind, problem.Text);
        now.insert(std::move(problem.Kind), std::move(problem.Text));
    }
    // Replaced whole, so kinds no longer present are forgotten and are said again if they come
    // back.
    Told = std::move(now);
    emit StatusText(texts.join(QLatin1Char(' ')));
}

void TProblemReport::TellSoon()
{
    // Only enables the timer. Tell runs on its Timeout.
    Summary->SetEnabled(true);
}
