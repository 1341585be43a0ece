#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

// Work on the thread that owns the store, done in bounded steps with the event loop
// (and so the counting of flows) running between two of them. One piece of work at a
// time; the owner decides what waits and what gives way.
class TStoreSteps : public QObject {
    Q_OBJECT
public:
    // One bounded step; true once the work is done.
    using TStep = std::function<bool()>;

    explicit TStoreSteps(QObject* parent = nullptr) : QObject(parent) { }

    // Starts the work with a step at once; when called from the `done` of the work
    // before, only if that step was short, else with a step of its own later (the two
    // would be one hold). `done` follows the last step. Only while not Busy.
    void Run(TStep step, std::function<void()> done);
    bool Busy() const { return static_cast<bool>(Step); }
    // Does the rest of the work now (on the way out, or when a save must see it done).
    void Finish();
    // Drops the work under way; its `done` is not called.
    void Cancel();

private:
    void Post();
    // Runs one step; true when the work ended with it (its `done` called).
    bool Next();

    TStep Step;
    std::function<void()> Done;
    // A step posted for work that was dropped or finished meanwhile is not run.
    std::uint64_t Work = 0;
    bool InStep = false;
    // When the step under way (with the `done` it may call) began.
    std::chrono::steady_clock::time_point HoldStart;
};
