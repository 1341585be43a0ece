// The user columns the grid shows are written outside the store only through the
// store's setters, which mark the row for the display (TDaten::SetUserName and the
// others): a writer that wrote a column element itself and forgot the mark would leave
// the grid stale without any other test noticing. This looks for such writes in the
// program's own sources; test fixtures may still set columns directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
// A write of a shown column (name, MAC, device, per-port list, IPv6 addresses) in one
// line: an element assigned or changed in place, the whole column changed, or a
// reference that may change it bound to an element. Read-only uses do not match.
bool WritesShownColumn(std::string line)
{
    static const std::regex readOnly(R"(const\s+(std::string|TPortList|auto)\s*&)");
    static const std::regex write(
        R"(\bUser(Name|MAC|Device|CPort|IPv6)\s*(\[[^\]]*\]|\.at\([^)]*\))\s*(=[^=]|\+=|\.(Add|Subtract|Clear|Reindex|swap|assign|append|insert|erase|push_back)\b))"
        R"(|\bUser(Name|MAC|Device|CPort|IPv6)\s*(=[^=]|\.(clear|resize|erase|insert|assign|swap|push_back|emplace_back|Learn|Forget|Remember|ForgetOlderThan|TakePending)\b))"
        R"(|\b(std::string|TPortList|auto)\s*&\s*\w+\s*[=:]\s*[\w.>\-]*User(Name|MAC|Device|CPort)\b)");
    line = std::regex_replace(line, readOnly, "");
    return std::regex_search(line, write);
}
}

TEST(ShownColumnWriters, TheScanFindsWritesAndPassesReads)
{
    struct {
        const char* Line;
        bool Write;
    } const cases[] = {
        {"daten.UserName[j] = name;", true},
        {"d.UserDevice.at(row) = device;", true},
        {"daten.UserCPort[user].Add(port, octets);", true},
        {"d.UserCPort[user].Subtract(row.Ports);", true},
        {"d.UserMAC[i] += \"x\";", true},
        {"d.UserName = names;", true},
        {"d.UserIPv6.Learn(row, address, now);", true},
        {"std::string& name = d.UserName[row];", true},
        {"for (TPortList& list : d.UserCPort)", true},
        {"if (daten.UserMAC[row] == mac) {", false},
        {"const std::string& mac = daten.UserMAC[j];", false},
        {"for (const TUserAlias& alias : d.UserIPv6[i])", false},
        {"row.Ports = d.UserCPort.at(i);", false},
        {"daten.UserCPort[flow.DstUser].Prefetch();", false},
        {"daten.SetUserName(j, name);", false},
        {"d.UserStatus.at(i) = OnlineStatusText(online);", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WritesShownColumn(c.Line), c.Write) << c.Line;
}

TEST(ShownColumnWriters, NoProgramSourceOutsideTheStoreWritesAShownColumn)
{
    const std::filesystem::path root = VEXAL_SOURCE_DIR;
    std::vector<std::string> found;
    std::size_t files = 0;
    for (const char* folder : {"store", "collect", "integration", "service", "ui", "app"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::filesystem::path& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
                continue;
            // The store's own row operations and setters are where the marks are made.
            if (path.parent_path().filename() == "store" && path.stem().string().starts_with("TDaten"))
                continue;
            ++files;
            std::ifstream in(path);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number)
                if (WritesShownColumn(line))
                    found.push_back(std::filesystem::relative(path, root).string() + ":" + std::to_string(number)
                                    + ": " + line);
        }
    }
    EXPECT_GT(files, 50u) << "the sources were not found under " << root;
    std::ostringstream list;
    for (const std::string& line : found)
        list << line << '\n';
    EXPECT_TRUE(found.empty()) << "writes a shown user column without the store's setter:\n" << list.str();
}
