#pragma once

#include <QString>

#include <exception>
#include <utility>

// Runs body and hands what it throws to report as text: a handler that runs from the
// event loop (a tick, a datagram, a run's result) must never let an exception reach it.
template <class Body, class Report>
void Guarded(Body&& body, Report&& report)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        std::forward<Report>(report)(QString::fromUtf8(error.what()));
    }
}
