#include "TProblemReport.h"

#include "StatusTexts.h"
#include "TTimer.h"

TProblemReport::TProblemReport(std::function<TCollectorFacts()> facts, QObject* parent)
    : QObject(parent), Facts(std::move(facts))
{
    Summary = new TTimer(1000, this, true);
    Summary->setObjectName(QStringLiteral("DropSummary"));
    connect(Summary, &TTimer::Timeout, this, &TProblemReport::Tell);
}

void TProblemReport::Tell()
{
    emit StatusText(ListenerProblems(Facts()));
}

void TProblemReport::TellSoon()
{
    Summary->SetEnabled(true);
}
