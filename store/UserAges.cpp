/*
 * Turns each user's announcement stamp into the online or offline text of UserStatus, for all
 * users or a range of rows.
 */
#include "UserAges.h"

#include "TDaten.h"
#include "TStampCache.h"
#include "TextForms.h"

void ApplyOnlineRule(TDaten& daten, const TLocalTime& now, TStampCache* stamps)
{
    ApplyOnlineRule(daten, now, stamps, 0, daten.UserCount());
}

void ApplyOnlineRule(TDaten& daten, const TLocalTime& now, TStampCache* stamps, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const std::string& stamp = daten.UserMACTime.at(i);
        const double announced = stamps ? stamps->Read(stamp) : StrToFloat(stamp);
        const char* const text = OnlineStatusText(OnlineByAge(StampAge(announced, now)));
        std::string& status = daten.UserStatus.at(i);
        // Assigns only when the text differs, so an equal status is left untouched.
        if (status != text)
            status = text;
    }
}
