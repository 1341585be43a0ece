#include "UserAges.h"

#include "TDaten.h"
#include "TStampCache.h"
#include "TextForms.h"

void ApplyOnlineRule(TDaten& daten, const TLocalTime& now, TStampCache* stamps)
{
    const std::size_t count = daten.UserCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& stamp = daten.UserMACTime.at(i);
        const double announced = stamps ? stamps->Read(stamp) : StrToFloat(stamp);
        const char* const text = OnlineStatusText(OnlineByAge(StampAge(announced, now)));
        std::string& status = daten.UserStatus.at(i);
        if (status != text)
            status = text;
    }
}
