#pragma once

#include "LocalTime.h"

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
    // it were written.
    void Apply(const TLocalTime& now);

    // IPv6 addresses not seen for the online time-out leave their devices; neighbours
    // known only by IPv6 that came and went give their room back.
    void ForgetAbsent(const TLocalTime& now);

private:
    TDaten& Daten;
    // The announcement stamps read lately: most users were announced in the same few
    // seconds, and a pass runs every 750 ms.
    std::unique_ptr<TStampCache> Stamps;
};
