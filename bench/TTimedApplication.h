#pragma once

#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// The application whose event loop is the store's thread, timing how long that thread is
// held by the events for one object: the web endpoint's, whose only events are the
// snapshots its answers ask for (the time the counting waits for a page).
template <class TBase>
class TTimedApplication : public TBase {
public:
    struct THeld {
        std::vector<double> Ms;  // each time, in order
        int Count() const { return static_cast<int>(Ms.size()); }
        double MedianMs() const { return Quantile(0.5); }
        double MaxMs() const { return Quantile(1.0); }
        double Quantile(double q) const
        {
            if (Ms.empty())
                return 0.0;
            std::vector<double> sorted = Ms;
            std::sort(sorted.begin(), sorted.end());
            return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
        }
    };

    using TBase::TBase;

    // From now on the events for `object`, counted from zero.
    void Watch(const QObject* object)
    {
        Watched = object;
        Figures = {};
    }
    THeld Held() const { return Figures; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (receiver != Watched || !Watched)
            return TBase::notify(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const bool done = TBase::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Figures.Ms.push_back(ms);
        return done;
    }

private:
    const QObject* Watched = nullptr;
    THeld Figures;
};
