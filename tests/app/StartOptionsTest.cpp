/*
 * Checks how command-line arguments become TStartOptions, and how those options then choose and
 * enter a working folder. Parse puts a program name in front, so each case's list is read as argv
 * from index 1. The table-driven tests run each case under SCOPED_TRACE so that a failure names
 * its case. Errors are checked either as non-empty or as containing a phrase of the German
 * message. TWorkingFolder puts the process's current folder back, because EnterStartFolder changes
 * it for the whole test binary.
 */
#include "StartOptions.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {
TStartOptions Parse(std::vector<const char*> arguments)
{
    // ParseStartOptions takes argc and argv, so the program name goes at index 0. The vector is a
    // by-value copy, so the caller's list is unchanged.
    arguments.insert(arguments.begin(), "vexal-capture");
    return ParseStartOptions(static_cast<int>(arguments.size()), arguments.data());
}

// Restores the working folder the test began in.
class TWorkingFolder {
public:
    ~TWorkingFolder() { std::filesystem::current_path(Saved); }

private:
    // Captured when the object is built, before the test changes folder. The destructor goes back
    // there even when an ASSERT ends the test early.
    std::filesystem::path Saved = std::filesystem::current_path();
};
}

// Which folder each way of starting uses: a terminal start without options stays in the
// current folder, so existing set-ups do not move.
TEST(StartOptions, EachStartFindsItsFolder)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Arguments;
        const char* XdgDataHome;
        const char* Home;
        std::string Folder;
    };
    // Each case gives the arguments, XDG_DATA_HOME and HOME (null for unset) and the expected
    // folder, where empty means the current folder is kept. By these rows, a menu start uses
    // XDG_DATA_HOME only when it is absolute and otherwise HOME/.local/share, while --folder wins
    // over both, even when relative.
    const TCase cases[] = {
        {"terminal", {}, "/data", "/home/anna", ""},
        {"service", {"--headless"}, "/data", "/home/anna", ""},
        {"menu with XDG_DATA_HOME", {"--menu"}, "/data", "/home/anna", "/data/vexal-capture"},
        {"menu without XDG_DATA_HOME", {"--menu"}, nullptr, "/home/anna", "/home/anna/.local/share/vexal-capture"},
        {"menu with an empty XDG_DATA_HOME", {"--menu"}, "", "/home/anna", "/home/anna/.local/share/vexal-capture"},
        {"menu with a relative XDG_DATA_HOME", {"--menu"}, "data", "/home/anna", "/home/anna/.local/share/vexal-capture"},
        {"menu without any home", {"--menu"}, nullptr, nullptr, ""},
        {"folder", {"--folder", "/srv/vexal"}, "/data", "/home/anna", "/srv/vexal"},
        {"folder with =", {"--folder=/srv/vexal", "--headless"}, nullptr, nullptr, "/srv/vexal"},
        {"folder beats the menu", {"--menu", "--folder", "rel/dir"}, "/data", "/home/anna", "rel/dir"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TStartOptions options = Parse(c.Arguments);
        EXPECT_EQ(options.Error, "");
        EXPECT_EQ(options.Unknown, "");
        EXPECT_EQ(ChooseStartFolder(options, c.XdgDataHome, c.Home), c.Folder);
    }
}

TEST(StartOptions, FlagsAndWrongUse)
{
    const TStartOptions all = Parse({"--headless", "--version", "-h", "--menu"});
    EXPECT_TRUE(all.Headless);
    EXPECT_TRUE(all.Version);
    EXPECT_TRUE(all.Help);
    EXPECT_TRUE(all.Menu);

    // The folder's name is taken as a folder, not as an unknown option.
    const TStartOptions folder = Parse({"--headless", "--folder", "--odd-name"});
    EXPECT_EQ(folder.Folder, "--odd-name");
    EXPECT_EQ(folder.Unknown, "");

    // Three ways of giving --folder no usable value: nothing after it, nothing after =, and an
    // empty separate argument. Each must set Error.
    for (const std::vector<const char*>& wrong :
         {std::vector<const char*>{"--folder"}, std::vector<const char*>{"--folder="},
          std::vector<const char*>{"--folder", ""}}) {
        SCOPED_TRACE(wrong.size());
        EXPECT_NE(Parse(wrong).Error, "");
    }
    // The window hands what it does not know to Qt; the first one is kept for the service's message.
    EXPECT_EQ(Parse({"-platform", "offscreen"}).Unknown, "-platform");
}

TEST(StartOptions, FolderIsCreatedAndEntered)
{
    TWorkingFolder restore;
    TTempDir dir;
    // Neither a nor b exists yet, so entering it also checks that missing parents are created.
    const std::string folder = (dir.Path / "a" / "b").string();
    std::string error;
    ASSERT_TRUE(EnterStartFolder(folder, error)) << error;
    // Both sides are compared in resolved form: canonical follows any symbolic link in the
    // temporary path, as the folder the process is in would.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder));
    // An existing folder is entered as it is.
    ASSERT_TRUE(EnterStartFolder(dir.Path.string(), error)) << error;
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.Path));

    WriteWholeFile(dir.File("file"), "x");
    // A path naming a regular file cannot be entered, and the error must contain that path so the
    // message says which one failed.
    EXPECT_FALSE(EnterStartFolder(dir.File("file"), error));
    EXPECT_NE(error.find(dir.File("file")), std::string::npos) << error;
}

// Several collectors on one host each take ports of their own; a port that is none, or
// one port for both kinds of datagram, is refused before anything binds.
TEST(StartOptions, PortsFromTheCommandLine)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Arguments;
        std::uint16_t FlowPort;
        std::uint16_t AnnouncePort;
        bool Error;
    };
    // The defaults are 2055 for flows and 2056 for announcements. A value must be a whole decimal
    // number from 1 to 65535 with nothing after it. Setting one port to the other's value is
    // refused: for example, --flow-port 2056 against the default announce port 2056. Swapping both
    // ports is accepted. The ports of error rows are not compared.
    const TCase cases[] = {
        {"defaults", {"--headless"}, 2055, 2056, false},
        {"both, separate values", {"--flow-port", "3055", "--announce-port", "3056"}, 3055, 3056, false},
        {"both, with =", {"--flow-port=4055", "--headless", "--announce-port=4056"}, 4055, 4056, false},
        {"flow only", {"--flow-port", "2057"}, 2057, 2056, false},
        {"highest port", {"--announce-port", "65535"}, 2055, 65535, false},
        {"swapped defaults", {"--flow-port", "2056", "--announce-port", "2055"}, 2056, 2055, false},
        {"missing value", {"--flow-port"}, 2055, 2056, true},
        {"empty value", {"--announce-port="}, 2055, 2056, true},
        {"zero", {"--flow-port", "0"}, 2055, 2056, true},
        {"too large", {"--flow-port", "65536"}, 2055, 2056, true},
        {"negative", {"--announce-port", "-1"}, 2055, 2056, true},
        {"trailing text", {"--flow-port", "3055x"}, 2055, 2056, true},
        {"name instead of number", {"--announce-port", "netflow"}, 2055, 2056, true},
        {"one port for both", {"--flow-port", "2056"}, 2056, 2056, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TStartOptions options = Parse(c.Arguments);
        EXPECT_EQ(!options.Error.empty(), c.Error) << options.Error;
        EXPECT_EQ(options.Unknown, "") << "a port's value is never taken as an unknown option";
        if (!c.Error) {
            EXPECT_EQ(options.FlowPort, c.FlowPort);
            EXPECT_EQ(options.AnnouncePort, c.AnnouncePort);
        }
    }
    // An option that only begins like one of them stays unknown.
    EXPECT_EQ(Parse({"--flow-ports", "1"}).Unknown, "--flow-ports");
}

// --report and its options: dates of the calendar, both ends in order, csv or json,
// and the report's options only with --report.
TEST(StartOptions, ReportOptions)
{
    const TStartOptions plain = Parse({"--report"});
    EXPECT_TRUE(plain.Report);
    EXPECT_EQ(plain.ReportFormat, "csv");
    EXPECT_FALSE(plain.ReportSum);
    EXPECT_EQ(plain.ReportFrom, "");
    EXPECT_EQ(plain.Error, "");
    // The separate and = forms mix in any order, and --folder still applies alongside --report.
    const TStartOptions all =
        Parse({"--report", "--from", "2026-02-28", "--to=2026-03-01", "--format=json", "--sum", "--folder", "/srv/v"});
    EXPECT_EQ(all.Error, "");
    EXPECT_EQ(all.ReportFrom, "2026-02-28");
    EXPECT_EQ(all.ReportTo, "2026-03-01");
    EXPECT_EQ(all.ReportFormat, "json");
    EXPECT_TRUE(all.ReportSum);
    EXPECT_EQ(all.Folder, "/srv/v");
    // --from and --to may name the same day, because the range includes both ends; only a --from
    // after --to is refused.
    EXPECT_EQ(Parse({"--report", "--from", "2026-03-01", "--to", "2026-03-01"}).Error, "") << "one day";
    EXPECT_EQ(plain.ReportUnit, "") << "whole octets unless asked";
    // Each accepted unit with an argument list that gives it: --unit works together with --sum and
    // with an explicit --format csv.
    const struct {
        std::vector<const char*> Arguments;
        const char* Unit;
    } units[] = {
        {{"--report", "--unit", "mb"}, "mb"},
        {{"--report", "--unit=gb", "--sum"}, "gb"},
        {{"--report", "--format", "csv", "--unit", "mb"}, "mb"},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.Unit);
        const TStartOptions options = Parse(u.Arguments);
        EXPECT_EQ(options.Error, "");
        EXPECT_EQ(options.ReportUnit, u.Unit);
    }

    // Each wrong list comes with a phrase its error must contain. By these rows, a date must be
    // YYYY-MM-DD with a two-digit month and day and must be a real calendar day. Formats and units
    // are lowercase only. --sum, --from and --unit are refused without --report, as is --unit
    // together with json.
    const struct {
        std::vector<const char*> Arguments;
        const char* Says;
    } wrong[] = {
        {{"--report", "--from", "2026-02-29"}, "--from braucht ein Datum"},  // no leap year
        {{"--report", "--from", "2026-3-01"}, "--from braucht ein Datum"},
        {{"--report", "--to", "01.03.2026"}, "--to braucht ein Datum"},
        {{"--report", "--to", "2026-03-01x"}, "--to braucht ein Datum"},
        {{"--report", "--to", "+026-03-01"}, "--to braucht ein Datum"},
        {{"--report", "--to"}, "--to braucht ein Datum"},
        {{"--report", "--from", "2026-03-02", "--to", "2026-03-01"}, "liegt nach"},
        {{"--report", "--format", "xml"}, "--format kennt csv und json"},
        {{"--report", "--format", "CSV"}, "--format kennt csv und json"},
        {{"--sum"}, "--sum gehört zu --report"},
        {{"--headless", "--from", "2026-03-01"}, "--from gehört zu --report"},
        {{"--report", "--unit", "kb"}, "--unit kennt mb und gb, nicht \"kb\""},
        {{"--report", "--unit=MB"}, "--unit kennt mb und gb"},
        {{"--report", "--unit"}, "--unit kennt mb und gb"},
        {{"--unit", "mb"}, "--unit gehört zu --report"},
        {{"--report", "--unit", "gb", "--format", "json"}, "--unit gilt nur für CSV"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.Says);
        const std::string error = Parse(w.Arguments).Error;
        EXPECT_NE(error.find(w.Says), std::string::npos) << error;
    }
    // 2024 is a leap year, so its 29 February is valid where 2026's is not; months 0 and 13 are
    // refused.
    EXPECT_TRUE(IsReportDate("2024-02-29"));
    EXPECT_FALSE(IsReportDate("2024-13-01"));
    EXPECT_FALSE(IsReportDate("2024-00-10"));
}

// --set may come several times and in both forms; its KEY=VALUE is checked by the
// settings command, which knows the keys.
TEST(StartOptions, SettingsFromTheCommandLine)
{
    // Both --set forms collect into Settings in the order given, and each KEY=VALUE text is kept
    // whole, including its = and commas.
    const TStartOptions options =
        Parse({"--folder", "/srv/v", "--set", "LocalSubnets=192.168.1,10", "--set=ExportInterval=60", "--show-settings"});
    EXPECT_EQ(options.Error, "");
    EXPECT_EQ(options.Unknown, "");
    EXPECT_EQ(options.Settings, (std::vector<std::string>{"LocalSubnets=192.168.1,10", "ExportInterval=60"}));
    EXPECT_TRUE(options.ShowSettings);
    EXPECT_EQ(options.Folder, "/srv/v");
    EXPECT_FALSE(Parse({}).ShowSettings);
    EXPECT_TRUE(Parse({}).Settings.empty());
}
