#include "TDaten.h"
#include "TStateFile.h"
#include "TUserMirror.h"
#include "TextForms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Ten users with totals, names, stamps and devices, and settings of their own.
void Fill(TDaten& d)
{
    d.HttpUrl = "http://intern/macs.txt";
    d.MySqlPort = "x";
    d.HideIPs = {"192.168.1.250", ""};
    d.LocalSubnets = {"192.168.1"};
    d.ExportInterval = -5;
    d.ExportEnabled = true;
    for (int i = 0; i < 10; ++i) {
        d.AddUser("192.168.1." + std::to_string(10 + i), "02:00:00:00:00:" + std::to_string(10 + i),
                  i % 2 ? "eth1" : "wlan0", Noon);
        d.SetUserName(static_cast<std::size_t>(i), "Client " + std::to_string(i));
        d.UserDL.SetValue(static_cast<std::size_t>(i), 1'000'003LL * i);
        d.UserUL.SetValue(static_cast<std::size_t>(i), 7'919LL * i);
        d.UserLastTime[static_cast<std::size_t>(i)] = "46366." + std::to_string(i);
    }
}

// Texts a hand-edited file leaves in the counters: kept as they are, damaged or not.
void KeptTexts(TDaten& d)
{
    d.UserDL.Set(1, "007");
    d.UserUL.Set(2, "abc");
    d.UserDL.Set(3, "");
    d.UserUL.Set(3, " 5");
}

void OddNames(TDaten& d)
{
    d.SetUserName(0, "J\xC3\xBCrgens Br\xFC"
                     "cke \"Keller\" \\ O'Brien");
    d.SetUserName(1, "line\r\nbreak\rand\nmore");
    d.SetUserName(2, "");
    d.SetUserName(3, std::string("nul\0byte", 8));
    d.SetUserDevice(4, "eth\r1");
}

// Texts at and past the room a row of the copy has for them (the name, the stamp, the
// interface), MACs of other lengths than the usual 17, addresses that are no dotted
// quad of their number, and a row whose long name and kept total are both out of line.
void OddLengths(TDaten& d)
{
    d.SetUserName(0, std::string(26, 'a'));
    d.SetUserName(1, std::string(27, 'b'));
    d.UserDL.Set(1, "0012");
    d.SetUserName(2, "Wohnzimmer-Fernseher \xC3\xBC\xC3\xA4 2. Stock \xFC links");
    d.SetUserDevice(3, "");
    d.SetUserDevice(4, "eth0.100-uplink-to-the-barn");
    d.UserLastTime[5] = "46366.1234567890123";
    d.UserLastTime[6] = "";
    d.UserLastTime[7] = "-1.5e-07";
    const std::vector<std::pair<std::string, std::string>> rows{
        {"10.0.0.1", ""},
        {"010.0.0.2", "AA-BB-CC-DD-EE-FF"},
        {"10.0.0.3 ", "02:00:00:00:00:1"},
        {"", "02:00:00:00:00:100"},
        {"255.255.255.255", std::string("\0\xff\r\n", 4)},
    };
    for (const auto& [ip, mac] : rows) {
        TDaten::TUserRow row;
        row.IP = ip;
        row.MAC = mac;
        row.LastTime = "46366.123456789012";
        d.AppendUser(row);
    }
}

void IPv6Rows(TDaten& d)
{
    TDaten::TUserRow row;
    row.IP = "2001:db8::5";
    row.MAC = "02:00:00:00:00:99";
    row.DL = "12";
    d.AppendUser(row);
    ASSERT_TRUE(d.LearnIPv6(0, *TIpAddress::Parse("2001:db8::10"), Noon));
}

void Charge(TDaten& d, std::size_t row)
{
    d.UserDL.Add(row, 1500);
    d.UserLastTime[row] = "46367.5";
}

struct TChange {
    const char* Name;
    std::function<void(TDaten&)> Apply;
};

const std::vector<TChange> Changes{
    {"nothing", [](TDaten&) {}},
    {"counters charged ahead", [](TDaten& d) { Charge(d, 8); }},
    {"counters charged behind", [](TDaten& d) { Charge(d, 0); }},
    {"stamp only, behind", [](TDaten& d) { d.UserLastTime[1] = "46399.9"; }},
    {"stamp only, ahead", [](TDaten& d) { d.UserLastTime[9] = "46399.9"; }},
    {"name and device ahead",
     [](TDaten& d) {
         d.SetUserName(7, "neu");
         d.SetUserDevice(7, "eth9");
     }},
    {"kept text set ahead", [](TDaten& d) { d.UserUL.Set(6, "x1"); }},
    {"row removed", [](TDaten& d) { d.RemoveUser(1); }},
    {"rows removed ahead",
     [](TDaten& d) {
         d.RemoveUsersWithAddress({"192.168.1.17", "192.168.1.18"});
     }},
    {"row appended", [](TDaten& d) { d.AddUser("192.168.1.99", "02:00:00:00:01:00", "eth1", Noon); }},
    {"all removed", [](TDaten& d) { d.RemoveAllUsers(); }},
    {"totals reset", [](TDaten& d) { d.ResetUserTotals(); }},
    {"texts out of the row ahead",
     [](TDaten& d) {
         d.SetUserName(7, std::string(60, 'x'));
         d.SetUserDevice(8, std::string(16, 'd'));
         d.UserUL.Set(7, "0");
     }},
    {"stamp out of the row behind", [](TDaten& d) { d.UserLastTime[0] = "46399.98765432109876"; }},
    {"texts back in the row",
     [](TDaten& d) {
         d.SetUserName(1, "kurz");
         d.SetUserDevice(4, "eth1");
         d.UserLastTime[5] = "46399.9";
         d.UserDL.SetValue(1, 12);
     }},
};

struct TStart {
    const char* Name;
    std::function<void(TDaten&)> Prepare;
};

const std::vector<TStart> Starts{
    {"plain", [](TDaten&) {}},
    {"kept and damaged counters", KeptTexts},
    {"odd names", OddNames},
    {"odd lengths", OddLengths},
    {"IPv6 rows", IPv6Rows},
};

std::string Text(const TDaten& d, const TUserMirror& mirror)
{
    return TStateFile::Format(static_cast<const TDatenSettings&>(d), mirror);
}

std::vector<std::string> FileLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start + 2));
    return lines;
}

// What a refresh gives when the store changed after its first `copied` rows: those rows
// as they were, the others as they are; all as they are when rows went or moved (the
// refresh began again).
std::string Expected(const TDaten& before, const TDaten& after, std::size_t copied)
{
    if (before.UserLayout() != after.UserLayout())
        return TStateFile::Format(after);
    const std::vector<std::string> old = FileLines(TStateFile::Format(before));
    std::vector<std::string> lines = FileLines(TStateFile::Format(after));
    constexpr std::size_t Head = 9, PerUser = 7;
    for (std::size_t k = Head; k < Head + copied * PerUser; ++k)
        lines[k] = old[k];
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}
}

// The copy gives the state file byte for byte, whatever happened between its steps: a
// change ahead of the copy is in it at once, one behind it in the next refresh.
TEST(TUserMirror, StateTextEqualsTheStoresBetweenAndAfterSteps)
{
    for (const TStart& start : Starts) {
        for (const TChange& change : Changes) {
            for (bool refreshedBefore : {false, true}) {
                SCOPED_TRACE(std::string(start.Name) + " / " + change.Name + (refreshedBefore ? " / again" : ""));
                TDaten d;
                d.ClearUsers();
                Fill(d);
                start.Prepare(d);
                TUserMirror mirror;
                if (refreshedBefore) {
                    mirror.Refresh(d);
                    EXPECT_EQ(Text(d, mirror), TStateFile::Format(d));
                    Charge(d, 5);
                }
                ASSERT_FALSE(mirror.Step(d, 3));
                const TDaten before = d;
                change.Apply(d);
                while (!mirror.Step(d, 3)) { }
                EXPECT_EQ(Text(d, mirror), Expected(before, d, 3));
                mirror.Refresh(d);
                EXPECT_EQ(Text(d, mirror), TStateFile::Format(d));
            }
        }
    }
}

// A refresh dropped half way (a save now came between) leaves a copy that the next
// refresh makes whole.
TEST(TUserMirror, RestartedRefreshComesOutWhole)
{
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "rows removed meanwhile" : "rows charged meanwhile");
        TDaten d;
        Fill(d);
        TUserMirror mirror;
        mirror.Refresh(d);
        Charge(d, 0);
        Charge(d, 9);
        ASSERT_FALSE(mirror.Step(d, 4));
        mirror.Restart();
        d.UserLastTime[2] = "46400.1";
        if (removed)
            d.RemoveUser(3);
        mirror.Refresh(d);
        EXPECT_EQ(Text(d, mirror), TStateFile::Format(d));
    }
}

// Columns written without a mark (the stamp, the online status, IPv6 addresses) are
// still followed.
TEST(TUserMirror, FollowsColumnsWrittenWithoutAMark)
{
    TDaten d;
    Fill(d);
    TUserMirror mirror;
    mirror.Refresh(d);
    const std::uint32_t mark = d.UserMark(4);
    d.UserLastTime[4] = "46500.5";
    d.UserStatus[4] = d.UserStatus[4] == "1" ? "0" : "1";
    ASSERT_EQ(d.UserMark(4), mark);
    mirror.Refresh(d);
    EXPECT_EQ(mirror.Rows()[4].LastTime(), "46500.5");
    EXPECT_EQ(mirror.Rows()[4].Online(), d.UserStatus[4] == "1");
    ASSERT_TRUE(d.LearnIPv6(4, *TIpAddress::Parse("2001:db8::44"), Noon));
    mirror.Refresh(d);
    ASSERT_EQ(mirror.Rows()[4].IPv6().size(), 1U);
    EXPECT_EQ(mirror.Rows()[4].IPv6()[0].Text(), "2001:db8::44");
    d.ForgetIPv6(*TIpAddress::Parse("2001:db8::44"));
    mirror.Refresh(d);
    EXPECT_TRUE(mirror.Rows()[4].IPv6().empty());
}
