#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

// A periodic job that holds the store's thread in bounded steps: each step runs as an
// event of its own, so the datagrams waiting for that thread are counted between two
// steps. A step does what fits before the moment it is given and says whether the job
// is through; one that raises ends the job (its error goes to `guard`).
class TSlicedJob : public QObject {
public:
    using TClock = std::chrono::steady_clock;
    // Well inside the longest gap the counting may see.
    static constexpr std::chrono::milliseconds StepBudget{4};
    using TStep = std::function<bool(TClock::time_point until)>;
    using TGuard = std::function<void(const std::function<void()>&)>;

    TSlicedJob(TStep step, TGuard guard, QObject* parent = nullptr);

    // The first step now, the rest from the event loop. A job under way goes on.
    void Start();
    bool Running() const { return IsRunning; }
    // The steps left, now and without a break (the job's result is needed at once).
    void Finish();
    // No further step.
    void Cancel();
    // The time a step may take (StepBudget unless set); 0 makes every step the least
    // the job can do, as tests use to cut it at every point.
    void SetBudget(std::chrono::milliseconds budget) { Budget = budget; }

private:
    void Next();
    void RunStep(TClock::time_point until);

    TStep Step;
    TGuard Guard;
    std::chrono::milliseconds Budget = StepBudget;
    bool IsRunning = false;
    // Steps posted for a job since cancelled find another generation and do nothing.
    std::uint64_t Generation = 0;
};
