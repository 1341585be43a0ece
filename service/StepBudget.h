#pragma once

#include <chrono>
#include <cstddef>

// How long one step of the store's work may hold the thread that counts, and how many
// rows it takes between two looks at the clock. A budget in time, not in rows: a row
// costs several times more on a busy machine, and a step must stay short there too.
struct TStepBudget {
    static constexpr std::chrono::microseconds Time{3000};
    static constexpr std::size_t RowsPerLook = 256;
};

// Calls `take(rows)` (a few hundred rows at a time) while it says More and the budget
// lasts; returns what the last call said.
template <typename Take>
auto TakeWithinBudget(Take&& take)
{
    const auto start = std::chrono::steady_clock::now();
    auto step = take(TStepBudget::RowsPerLook);
    while (step == decltype(step)::More && std::chrono::steady_clock::now() - start < TStepBudget::Time)
        step = take(TStepBudget::RowsPerLook);
    return step;
}
