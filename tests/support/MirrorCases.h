#pragma once

// A site and the changes it sees between two snapshots, for the tests that hold a
// snapshot made from a copy of the users (TUserMirror) against the one made from the
// store at once.
#include "TDaten.h"
#include "TIpAddress.h"
#include "TUserMirror.h"

#include <functional>
#include <string>
#include <vector>

namespace MirrorCases {
inline const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Thirteen devices: totals, Latin-1 and UTF-8 names, a damaged and a kept total, an
// offline one, one known only by IPv6, one with IPv6 addresses learned and one with
// texts of unusual lengths.
inline TDaten Site()
{
    TDaten d;
    for (int i = 0; i < 11; ++i) {
        const auto row = static_cast<std::size_t>(i);
        d.AddUser("192.168.1." + std::to_string(10 + i), "02:00:00:00:00:" + std::to_string(10 + i),
                  i % 2 ? "eth1" : "wlan0", Noon);
        d.SetUserName(row, "Client " + std::to_string(i));
        d.UserDL.SetValue(row, 1'000'003LL * i);
        d.UserUL.SetValue(row, 7'919LL * i);
        d.UserStatus[row] = i % 3 ? "1" : "0";
    }
    d.SetUserName(1, "M\xfcller");
    d.SetUserName(2, "J\xC3\xBCrgens \"Keller\" \\ <b>");
    d.UserUL.Set(3, "broken");
    d.UserDL.Set(4, "007");
    TDaten::TUserRow row;
    row.IP = "2001:db8::5";
    row.MAC = "02:00:00:00:00:99";
    row.DL = "12";
    row.Status = "1";
    d.AppendUser(row);
    d.LearnIPv6(5, *TIpAddress::Parse("2001:db8::10"), Noon);
    d.LearnIPv6(5, *TIpAddress::Parse("2001:db8::11"), Noon);
    // Texts past the room a row of the copy has: a long name, a short MAC, an address
    // with a leading zero (no dotted quad of its number), a long interface.
    TDaten::TUserRow odd;
    odd.IP = "192.168.001.30";
    odd.MAC = "2:0:0:0:0:30";
    odd.Name = "Wohnzimmer-Fernseher \xC3\xBC\xC3\xA4 2. Stock links";
    odd.Device = "eth0.100-uplink-to-the-barn";
    odd.Status = "1";
    d.AppendUser(odd);
    return d;
}

struct TChange {
    const char* Name;
    std::function<void(TDaten&)> Apply;
};

inline const std::vector<TChange> Changes{
    {"nothing", [](TDaten&) {}},
    {"charged",
     [](TDaten& d) {
         d.UserDL.Add(6, 1500);
         d.UserUL.Add(0, 1);
     }},
    {"gone offline", [](TDaten& d) { d.UserStatus[1] = "0"; }},
    {"renamed",
     [](TDaten& d) {
         d.SetUserName(7, "neu \xe4");
         d.SetUserDevice(7, "eth9");
     }},
    {"total damaged", [](TDaten& d) { d.UserDL.Set(8, "x"); }},
    {"damage repaired", [](TDaten& d) { d.UserUL.SetValue(3, 5); }},
    {"IPv6 learned", [](TDaten& d) { d.LearnIPv6(9, *TIpAddress::Parse("2001:db8::99"), Noon); }},
    {"IPv6 forgotten", [](TDaten& d) { d.ForgetIPv6(*TIpAddress::Parse("2001:db8::10")); }},
    {"removed", [](TDaten& d) { d.RemoveUser(2); }},
    {"removed several",
     [](TDaten& d) {
         d.RemoveUsersWithAddress({"192.168.1.10", "2001:db8::5"});
     }},
    {"added", [](TDaten& d) { d.AddUser("192.168.1.99", "02:00:00:00:01:00", "eth1", Noon); }},
    {"all removed", [](TDaten& d) { d.RemoveAllUsers(); }},
};

// The copy as a source has it: refreshed before, then the change, then the refresh of
// the next snapshot, in steps of three rows.
inline void RefreshAround(TUserMirror& mirror, TDaten& d, const TChange& change)
{
    mirror.Refresh(d);
    change.Apply(d);
    while (!mirror.Step(d, 3)) { }
}
}
