/*
 * Writes the online status of every user, either in one call or in timed parts. Begin fixes the
 * moment and the row layout, and each Step writes runs of 2048 users until its deadline. Apply
 * does a whole pass and cancels any pass in parts.
 */
#include "TOnlineRule.h"

#include "TDaten.h"
#include "TStampCache.h"
#include "UserAges.h"

#include <algorithm>

TOnlineRule::TOnlineRule(TDaten& daten) : Daten(daten), Stamps(std::make_unique<TStampCache>()) {}

TOnlineRule::~TOnlineRule() = default;

void TOnlineRule::Apply(const TLocalTime& now)
{
    // Cleared first, so a pass in parts is given up even when this pass raises.
    InPass = false;
    ApplyOnlineRule(Daten, now, Stamps.get());
}

void TOnlineRule::Begin(const TLocalTime& now)
{
    InPass = true;
    PassNow = now;
    Next = 0;
    Layout = Daten.UserLayout();
}

bool TOnlineRule::Step(TClock::time_point until)
{
    if (!InPass)
        return true;
    // Rows went or moved since the last step, so the pass starts again at user 0 with the same
    // PassNow.
    if (Daten.UserLayout() != Layout) {
        Next = 0;
        Layout = Daten.UserLayout();
    }
    // The clock is read between runs of users, not for each.
    constexpr std::size_t Run = 2048;
    const std::size_t count = Daten.UserCount();
    // Set back only when a run returns with time left over, so an exception from ApplyOnlineRule
    // leaves no pass under way.
    InPass = false;  // a damaged stamp ends the pass
    while (Next < count) {
        const std::size_t end = std::min(count, Next + Run);
        ApplyOnlineRule(Daten, PassNow, Stamps.get(), Next, end);
        Next = end;
        // With 5000 users the runs are 0–2048, 2048–4096 and 4096–5000. The clock is read after
        // the first two runs only.
        if (Next < count && TClock::now() >= until) {
            InPass = true;
            return false;
        }
    }
    return true;
}

void TOnlineRule::ForgetAbsent(const TLocalTime& now)
{
    Daten.ForgetStaleIPv6(now);
    Daten.RemoveIdleIPv6Rows(now);
}
