#pragma once

#include <cstddef>
#include <string>

class TDaten;
class TStampCache;
struct TLocalTime;

// Thresholds on user ages, in units of 1/75,000 of a day (1.152 s). They are rules of
// the store, not of the window: the export and the metrics read the online status as
// the grid shows it, with or without a window.

// Colour band of the user grid by the age of the last flow: 0 below 10, 1 below 30,
// 2 below 60, 3 below 600, 4 (the grid's own colour) from 600 on.
inline int FlowAgeBand(double flowAge)
{
    if (flowAge < 10)
        return 0;
    if (flowAge < 30)
        return 1;
    if (flowAge < 60)
        return 2;
    if (flowAge < 600)
        return 3;
    return 4;
}

// Online while the last announcement is at most 120 units (138.24 s) old.
inline bool OnlineByAge(double macAge)
{
    return macAge <= 120;
}

// The text UserStatus holds: "1" online, "0" offline.
inline const char* OnlineStatusText(bool online)
{
    return online ? "1" : "0";
}

// Whether a UserStatus text says online. A text loaded from an old state file that is
// neither says offline until the rule writes it anew.
inline bool IsOnlineStatus(const std::string& status)
{
    return status == "1";
}

// Writes every user's UserStatus from the age of its last announcement, in store order.
// A damaged stamp raises its error at that user, after the statuses before it were
// written. The stamps are read through `stamps` when given (a pass at every tick reads
// the same texts again).
void ApplyOnlineRule(TDaten& daten, const TLocalTime& now, TStampCache* stamps = nullptr);
// The same for the users from `from` up to (not including) `to`, for a pass in parts.
void ApplyOnlineRule(TDaten& daten, const TLocalTime& now, TStampCache* stamps, std::size_t from, std::size_t to);
