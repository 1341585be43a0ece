#include "TStoreSteps.h"

#include "StepBudget.h"

#include <QTimer>

void TStoreSteps::Run(TStep step, std::function<void()> done)
{
    Step = std::move(step);
    Done = std::move(done);
    ++Work;
    // Called from the `done` of the work before: its first step goes into the same hold
    // only while that was short (a small table takes a run whole at once).
    if ((InStep && std::chrono::steady_clock::now() - HoldStart >= TStepBudget::Time / 3) || !Next())
        Post();
}

void TStoreSteps::Post()
{
    // A 0 ms timer comes after what is queued already: the datagrams that arrived
    // during the step are counted before the next one.
    QTimer::singleShot(0, this, [this, work = Work] {
        if (work == Work && Busy() && !Next())
            Post();
    });
}

bool TStoreSteps::Next()
{
    struct TInStep {
        bool& Flag;
        bool Was;
        explicit TInStep(bool& flag) : Flag(flag), Was(flag) { Flag = true; }
        ~TInStep() { Flag = Was; }
    } inStep(InStep);
    if (!inStep.Was)
        HoldStart = std::chrono::steady_clock::now();
    if (!Step())
        return false;
    // The work is over before its `done` runs: that may start the next piece.
    Step = {};
    ++Work;
    const std::function<void()> done = std::move(Done);
    Done = {};
    if (done)
        done();
    return true;
}

void TStoreSteps::Finish()
{
    // `done` may start further work: that is finished as well.
    while (Busy())
        Next();
}

void TStoreSteps::Cancel()
{
    Step = {};
    Done = {};
    ++Work;
}
