// The settings of vexal.ini by name, as --set and --show-settings use them, and the
// state file rewritten with new settings: only the changed values' lines change.
#include "SettingKeys.h"
#include "TDaten.h"
#include "TStateFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// A fixed moment, so AddUser gets the same time on every run and SiteFile's text does not depend
// on the clock.
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

// Finds the key whose Name matches exactly. An unknown name throws with that name, so a misspelled
// case fails loudly instead of going past the end of the list.
const TSettingKey<TDatenSettings>& Key(const std::string& name)
{
    const auto keys = StateSettingKeys();
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return name == key.Name; });
    if (found == keys.end())
        throw std::runtime_error("no key " + name);
    return *found;
}

// A file as the running program writes it: users with flow times (which the loader
// does not read back), lists with an empty entry.
std::string SiteFile()
{
    TDaten d;
    d.HttpUrl = "http://intern/macs.txt";
    d.MySqlHost = "db.intern";
    d.AddUser("192.168.1.2", "02:00:00:00:00:02", "eth1", Noon);
    d.AddUser("192.168.1.3", "02:00:00:00:00:03", "wlan0", Noon);
    // A name with a two-byte UTF-8 character: the unchanged rewrite must keep such bytes exactly
    // as they were.
    d.UserName[0] = "J\xC3\xBCrgen";
    // AChangedValueChangesOnlyItsLines searches the rewritten text for exactly this line, to prove
    // the users' lines survive.
    d.UserLastTime[0] = "46366.25";
    d.UserLastTime[1] = "46366.5";
    d.HideIPs = {"192.168.1.250", ""};
    d.LocalSubnets = {"192.168.1"};
    d.ExportEnabled = true;
    // Format ends lines with CR LF; the unchanged test strips the CRs to get an LF-only variant.
    return TStateFile::Format(d);
}

// One string per line, so the cases can compare and splice lines by index.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(text))
        lines.emplace_back(line);
    return lines;
}
}

TEST(SettingKeys, EveryKeyTakesAGoodValueAndRefusesABadOne)
{
    struct TCase {
        const char* Key;
        const char* Good;
        const char* Shown;  // what Get gives back for Good
        const char* Bad;  // nullptr: no text is wrong but a line break
    };
    const TCase cases[] = {
        {"HttpUrl", "http://192.168.1.1/macuser.php", "http://192.168.1.1/macuser.php", nullptr},
        {"HttpUser", "admin", "admin", nullptr},
        {"HttpPassword", "ge=heim, mit Leerzeichen", "ge=heim, mit Leerzeichen", nullptr},
        {"MySqlHost", "db.intern", "db.intern", nullptr},
        {"MySqlUser", "", "", nullptr},
        {"MySqlPassword", "pw", "pw", nullptr},
        {"MySqlDatabase", "vexal2", "vexal2", nullptr},
        {"MySqlPort", "3307", "3307", nullptr},
        {"HideSubnets", "10.9, 172.16", "10.9,172.16", nullptr},
        {"HideIPs", "192.168.1.1,,", "192.168.1.1,,", nullptr},
        {"LocalSubnets", "192.168.1,10.0.0.0/8", "192.168.1,10.0.0.0/8", nullptr},
        {"LocalIPs", "", "", nullptr},
        {"ExportInterval", "+45", "45", "2.5"},
        {"FlowPort", "9995", "9995", nullptr},
        {"MacPort", "9996", "9996", nullptr},
        {"ExportEnabled", "1", "1", "ja"},
        {"ExportDetailed", "0", "0", "-1"},
    };
    // Ties the table to the key list: adding a key without a case fails here.
    ASSERT_EQ(std::size(cases), StateSettingKeys().size()) << "every key has its case";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        const auto& key = Key(c.Key);
        TDatenSettings settings;
        // Set's result is empty on success and holds a non-empty reason on refusal.
        EXPECT_FALSE(key.Set(settings, c.Good));
        EXPECT_EQ(key.Get(settings), c.Shown);
        // What Get gives, Set takes back to the same value.
        TDatenSettings again;
        // Feeding the shown form back must not change it. For example, "+45" shows as "45", and
        // "10.9, 172.16" shows as "10.9,172.16".
        EXPECT_FALSE(key.Set(again, key.Get(settings)));
        EXPECT_EQ(key.Get(again), c.Shown);

        // Each key is refused twice: once with its own bad text (a line with LF when Bad is null),
        // and once with a text holding a CR.
        for (const std::string& bad : {std::string(c.Bad ? c.Bad : "zwei\nZeilen"), std::string("mit\rCR")}) {
            TDatenSettings refused = settings;
            const auto allowed = key.Set(refused, bad);
            // ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(allowed) << bad;
            EXPECT_FALSE(allowed->empty());
            EXPECT_EQ(key.Get(refused), c.Shown) << "the value stays";
        }
    }
}

// Spaces and tabs around entries are trimmed and empty middle entries are kept. Only one empty
// piece after the final comma is dropped: "a," gives {"a"}, but "a,," gives {"a", ""}.
TEST(SettingKeys, FilterListsReadAsTheDialogReadsItsLines)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Entries;
    };
    const TCase cases[] = {
        {"", {}},
        {"192.168.1", {"192.168.1"}},
        {" 192.168.1 ,\t10 ", {"192.168.1", "10"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"a,,", {"a", ""}},
        {",", {""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FilterListFromText(c.Text), c.Entries);
        // Writing a list and reading it back must give the same entries. This includes a trailing
        // empty entry, which needs the extra comma.
        EXPECT_EQ(FilterListFromText(FilterListText(c.Entries)), c.Entries) << FilterListText(c.Entries);
    }
}

TEST(SettingKeys, UnchangedSettingsGiveTheFileByteForByte)
{
    const std::string site = SiteFile();
    std::string lf = site;
    // The same file with LF-only line ends must also come back untouched.
    std::erase(lf, '\r');
    // A hand-edited file: flags as words, a signed number, a line after the last value.
    std::string edited = site;
    // Replaces the last "-1" line, the final flag, with a word flag.
    edited.replace(edited.rfind("-1\r\n"), 4, "True\r\n");
    edited += "nachgetragen\r\n";
    for (const std::string& text : {site, lf, edited, TStateFile::Format(TDaten{})}) {
        TDaten loaded;
        ASSERT_TRUE(TStateFile::Parse(loaded, text));
        // Only the settings part of the loaded store goes to WithSettings.
        const TDatenSettings settings = loaded;
        EXPECT_EQ(TStateFile::WithSettings(text, settings), text);
    }
    EXPECT_NE(TStateFile::Format(TDaten{}), site) << "the flow times are not read back, so only this keeps them";
}

TEST(SettingKeys, AChangedValueChangesOnlyItsLines)
{
    const std::string site = SiteFile();
    struct TCase {
        const char* Key;
        const char* Value;
        std::size_t Line;  // where the value's lines begin
        std::vector<std::string> Before, After;
    };
    // Eight texts, the users (count and 2 x 7 lines), then the lists.
    const TCase cases[] = {
        {"HttpUrl", "http://neu/", 0, {"http://intern/macs.txt"}, {"http://neu/"}},
        {"MySqlPort", "3307", 7, {"3306"}, {"3307"}},
        {"HideIPs", "10.0.0.1", 24, {"2", "192.168.1.250", ""}, {"1", "10.0.0.1"}},
        {"LocalSubnets", "192.168.1,10.0.0.0/8", 27, {"1", "192.168.1"}, {"2", "192.168.1", "10.0.0.0/8"}},
        {"ExportInterval", "60", 30, {"30"}, {"60"}},
        {"ExportDetailed", "0", 34, {"-1"}, {"0"}},
    };
    const std::vector<std::string> old = Lines(site);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        TDaten loaded;
        ASSERT_TRUE(TStateFile::Parse(loaded, site));
        TDatenSettings settings = loaded;
        ASSERT_FALSE(Key(c.Key).Set(settings, c.Value));
        const auto text = TStateFile::WithSettings(site, settings);
        ASSERT_TRUE(text);
        std::vector<std::string> expected = old;
        // Checks the case's Before against the original file, so a wrong Line index fails here
        // rather than as a confusing diff.
        ASSERT_TRUE(
            std::equal(c.Before.begin(), c.Before.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.Line)));
        // Splices Before out and After in. For HideIPs, three lines become two, and every later
        // line moves up by one.
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.Line),
                       expected.begin() + static_cast<std::ptrdiff_t>(c.Line + c.Before.size()));
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.Line), c.After.begin(), c.After.end());
        EXPECT_EQ(Lines(*text), expected);
        EXPECT_NE(text->find("\r\n46366.25\r\n"), std::string::npos) << "the users keep their flow times";
        // The program's loader reads the new value.
        TDaten reread;
        ASSERT_TRUE(TStateFile::Parse(reread, *text));
        // The text must load in the real loader and give the value just set.
        EXPECT_EQ(Key(c.Key).Get(reread), Key(c.Key).Get(settings));
    }
}

TEST(SettingKeys, AnIncompleteFileIsNotRewritten)
{
    const std::string site = SiteFile();
    TDaten loaded;
    ASSERT_TRUE(TStateFile::Parse(loaded, site));
    // WithSettings gives nothing for a cut or empty file, rather than a partial rewrite.
    EXPECT_FALSE(TStateFile::WithSettings(site.substr(0, site.size() / 2), loaded));
    EXPECT_FALSE(TStateFile::WithSettings("", loaded));
}
