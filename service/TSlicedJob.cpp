#include "TSlicedJob.h"

#include <QMetaObject>

#include <utility>

TSlicedJob::TSlicedJob(TStep step, TGuard guard, QObject* parent)
    : QObject(parent), Step(std::move(step)), Guard(std::move(guard))
{
}

void TSlicedJob::Start()
{
    if (IsRunning)
        return;
    IsRunning = true;
    ++Generation;
    Next();
}

void TSlicedJob::Finish()
{
    while (IsRunning)
        RunStep(TClock::time_point::max());
}

void TSlicedJob::Cancel()
{
    IsRunning = false;
    ++Generation;
}

void TSlicedJob::RunStep(TClock::time_point until)
{
    bool done = true;  // a step that raised ends the job
    Guard([&] { done = Step(until); });
    if (done)
        Cancel();
}

void TSlicedJob::Next()
{
    RunStep(TClock::now() + Budget);
    if (!IsRunning)
        return;
    // A posted call, not a zero timer: it waits behind the events already queued, the
    // datagrams' turns among them.
    QMetaObject::invokeMethod(
        this,
        [this, generation = Generation] {
            if (IsRunning && generation == Generation)
                Next();
        },
        Qt::QueuedConnection);
}
