#include "TOnlineRule.h"

#include "TDaten.h"
#include "TStampCache.h"
#include "UserAges.h"

TOnlineRule::TOnlineRule(TDaten& daten) : Daten(daten), Stamps(std::make_unique<TStampCache>()) {}

TOnlineRule::~TOnlineRule() = default;

void TOnlineRule::Apply(const TLocalTime& now)
{
    ApplyOnlineRule(Daten, now, Stamps.get());
}

void TOnlineRule::ForgetAbsent(const TLocalTime& now)
{
    Daten.ForgetStaleIPv6(now);
    Daten.RemoveIdleIPv6Rows(now);
}
