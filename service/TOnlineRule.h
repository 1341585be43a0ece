#pragma once

#include "LocalTime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class TDaten;
class TStampCache;

// Who is online: a user whose last announcement is at most 138 s old (OnlineByAge).
// One pass over the users writes UserStatus for everyone who reads it: the grid, the
// export and the metrics, with or without a window. Nothing else writes the status, so
// a display that redraws only what changed cannot freeze what the database gets. What
// has been gone for the same time-out is forgotten by the same rule.
class TOnlineRule {
public:
    // As often as the window redraws: a device that comes or goes is seen within one
    // refresh.
    static constexpr int IntervalMs = 750;

    explicit TOnlineRule(TDaten& daten);
    ~TOnlineRule();

    // One pass now. A damaged stamp raises its error at its user, after the users before
    // it were written. A pass in parts under way is given up: this one covers it.
    void Apply(const TLocalTime& now);

    // The same pass in parts, for the timer: with a quarter million users a whole pass
    // holds the counting thread too long. Begin fixes the moment every user is judged
    // by; each Step writes the next users until `until` and is true once the pass is
    // through. A damaged stamp raises at its user and ends the pass. When rows went or
    // moved meanwhile the pass starts over from the first user (by the same moment), so
    // no user is skipped. Users added after Begin are judged by the next pass.
    using TClock = std::chrono::steady_clock;
    void Begin(const TLocalTime& now);
    bool Step(TClock::time_point until);
    bool Passing() const { return InPass; }

    // IPv6 addresses not seen for the online time-out leave their devices; neighbours
    // known only by IPv6 that came and went give their room back.
    void ForgetAbsent(const TLocalTime& now);

private:
    TDaten& Daten;
    // The announcement stamps read lately: most users were announced in the same few
    // seconds, and a pass runs every 750 ms.
    std::unique_ptr<TStampCache> Stamps;
    bool InPass = false;
    TLocalTime PassNow;
    std::size_t Next = 0;
    std::uint64_t Layout = 0;
};
