#include "TStateFile.h"

#include "TAtomicFile.h"
#include "TDaten.h"
#include "TUserMirror.h"
#include "TextForms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace {
constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view LineBreaks = "\r\n";

class TWriter {
public:
    // A value is one line whatever it holds: a CR or LF inside it would end the line
    // early and shift every later value to another position, so it is written as a
    // space. Values from the network, the name list and the dialogs pass through here.
    void Line(std::string_view value)
    {
        const std::size_t start = Text.size();
        Text.append(value);
        if (value.find_first_of(LineBreaks) != std::string_view::npos)
            std::replace_if(Text.begin() + static_cast<std::ptrdiff_t>(start), Text.end(),
                            [](char c) { return c == '\r' || c == '\n'; }, ' ');
        Text.append(LineEnd);
    }
    void Number(std::int64_t value) { Line(IntToStr(value)); }
    void Flag(bool value) { Line(value ? "-1" : "0"); }
    void List(const std::vector<std::string>& list)
    {
        Number(static_cast<std::int64_t>(list.size()));
        for (const std::string& entry : list)
            Line(entry);
    }
    std::string Text;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// A number is true when non-zero ("-1" and "1" alike); otherwise True or False in any case.
std::optional<bool> ParseFlag(std::string_view text)
{
    // Only digits, signs, a point and an exponent make a number ("nan" and "inf" do not).
    const bool numeric = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    });
    std::string_view digits = text;
    if (numeric && digits.front() == '+')
        digits.remove_prefix(1);
    double number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (numeric && ec == std::errc() && end == digits.data() + digits.size())
        return number != 0;
    if (EqualsIgnoringCase(text, "true"))
        return true;
    if (EqualsIgnoringCase(text, "false"))
        return false;
    return std::nullopt;
}

class TReader {
public:
    explicit TReader(std::string_view text) : Lines(SplitLines(text)) {}

    std::optional<std::string> Text()
    {
        if (Next >= Lines.size())
            return std::nullopt;
        return std::string(Lines[Next++]);
    }
    std::optional<std::int32_t> Number()
    {
        if (Next >= Lines.size())
            return std::nullopt;
        const auto value = ParseWholeNumber(Lines[Next]);
        if (value)
            ++Next;
        return value;
    }
    std::optional<bool> Flag()
    {
        if (Next >= Lines.size())
            return std::nullopt;
        const auto value = ParseFlag(Lines[Next]);
        if (value)
            ++Next;
        return value;
    }
    // Reads a count line, then empties the list and fills it from that many lines.
    bool List(std::vector<std::string>& list)
    {
        const auto count = Number();
        if (!count)
            return false;
        list.clear();
        for (std::int32_t i = 0; i < *count; ++i) {
            auto entry = Text();
            if (!entry)
                return false;
            list.push_back(std::move(*entry));
        }
        return true;
    }

private:
    std::vector<std::string_view> Lines;
    std::size_t Next = 0;
};

// Reads a user block of seven lines; nothing is appended unless all seven are there,
// so the user lists never end up of different lengths.
bool ReadUser(TReader& reader, TDaten& daten)
{
    TDaten::TUserRow row;
    auto mac = reader.Text();
    auto ip = reader.Text();
    auto lastTime = reader.Text();  // written for the reader's information, not read back
    auto name = reader.Text();
    auto dl = reader.Text();
    auto ul = reader.Text();
    auto device = reader.Text();
    if (!device)
        return false;
    row.MAC = std::move(*mac);
    row.IP = std::move(*ip);
    row.Name = std::move(*name);
    row.DL = std::move(*dl);
    row.UL = std::move(*ul);
    row.Device = std::move(*device);
    daten.AppendUser(std::move(row));
    return true;
}
}

namespace {
// The whole file: the settings around the users' block, which writeUsers adds.
template <typename TUsers>
std::string FormatState(const TDatenSettings& d, std::size_t users, TUsers&& writeUsers)
{
    TWriter w;
    w.Text.reserve(256 + users * 96);
    for (const std::string* text : {&d.HttpUrl, &d.HttpUser, &d.HttpPassword, &d.MySqlHost, &d.MySqlUser,
                                    &d.MySqlPassword, &d.MySqlDatabase, &d.MySqlPort})
        w.Line(*text);
    w.Number(static_cast<std::int64_t>(users));
    writeUsers(w);
    w.List(d.HideSubnets);
    w.List(d.HideIPs);
    w.List(d.LocalSubnets);
    w.List(d.LocalIPs);
    w.Number(d.ExportInterval);
    w.Line(d.FlowPort);
    w.Line(d.MacPort);
    w.Flag(d.ExportEnabled);
    w.Flag(d.ExportDetailed);
    return std::move(w.Text);
}
}

std::string TStateFile::Format(const TDaten& d)
{
    return FormatState(d, d.UserMAC.size(), [&d](TWriter& w) {
        for (std::size_t k = 0; k < d.UserMAC.size(); ++k) {
            w.Line(d.UserMAC[k]);
            w.Line(d.UserIP[k]);
            w.Line(d.UserLastTime[k]);
            w.Line(d.UserName[k]);
            w.Line(d.UserDL.Text(k));
            w.Line(d.UserUL.Text(k));
            w.Line(d.UserDevice[k]);
        }
    });
}

std::string TStateFile::Format(const TDatenSettings& settings, const TUserMirror& users)
{
    const TUserMirror::TUsers rows = users.Rows();
    return FormatState(settings, rows.size(), [&rows](TWriter& w) {
        for (const TUserMirror::TUser row : rows) {
            w.Line(row.MAC());
            w.Line(row.IP());
            w.Line(row.LastTime());
            w.Line(row.Name());
            w.Line(row.DLForm());
            w.Line(row.ULForm());
            w.Line(row.Device());
        }
    });
}

TSaveOutcome TStateFile::Write(const TDaten& daten, const std::string& path)
{
    return SaveFileAtomically(path, Format(daten));
}

bool TStateFile::Save(const TDaten& daten, const std::string& path)
{
    const TSaveOutcome outcome = Write(daten, path);
    return outcome == TSaveOutcome::Replaced || outcome == TSaveOutcome::RewrittenInPlace;
}

bool TStateFile::Parse(TDaten& d, const std::string& text)
{
    TReader r(text);
    for (std::string* field : {&d.HttpUrl, &d.HttpUser, &d.HttpPassword, &d.MySqlHost, &d.MySqlUser,
                               &d.MySqlPassword, &d.MySqlDatabase, &d.MySqlPort}) {
        auto value = r.Text();
        if (!value)
            return false;
        *field = std::move(*value);
    }

    const auto users = r.Number();
    if (!users)
        return false;
    d.ClearUsers();
    for (std::int32_t k = 0; k < *users; ++k)
        if (!ReadUser(r, d))
            return false;

    for (std::vector<std::string>* list : {&d.HideSubnets, &d.HideIPs, &d.LocalSubnets, &d.LocalIPs})
        if (!r.List(*list))
            return false;

    const auto interval = r.Number();
    if (!interval)
        return false;
    d.ExportInterval = *interval;
    for (std::string* field : {&d.FlowPort, &d.MacPort}) {
        auto value = r.Text();
        if (!value)
            return false;
        *field = std::move(*value);
    }
    const auto enabled = r.Flag();
    if (!enabled)
        return false;
    d.ExportEnabled = *enabled;
    const auto detailed = r.Flag();
    if (!detailed)
        return false;
    d.ExportDetailed = *detailed;
    return true;
}

bool TStateFile::Load(TDaten& daten, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return false;
    return Parse(daten, content.str());
}

namespace {
// The lines of a text as they stand, each with its line end (the same breaks as
// SplitLines: CR, LF or CR LF; the last line may have none).
std::vector<std::string_view> RawLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(LineBreaks, start);
        if (end == std::string_view::npos)
            end = text.size();
        else
            end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The settings' part of the file, one piece per value (a list with its count is one),
// in the order of the file; the users' block lies between the eighth piece and the ninth.
std::vector<std::string> SettingPieces(const TDatenSettings& s)
{
    std::vector<std::string> pieces;
    auto piece = [&pieces](auto write) {
        TWriter w;
        write(w);
        pieces.push_back(std::move(w.Text));
    };
    for (const std::string* text : {&s.HttpUrl, &s.HttpUser, &s.HttpPassword, &s.MySqlHost, &s.MySqlUser,
                                    &s.MySqlPassword, &s.MySqlDatabase, &s.MySqlPort})
        piece([text](TWriter& w) { w.Line(*text); });
    for (const std::vector<std::string>* list : {&s.HideSubnets, &s.HideIPs, &s.LocalSubnets, &s.LocalIPs})
        piece([list](TWriter& w) { w.List(*list); });
    piece([&s](TWriter& w) { w.Number(s.ExportInterval); });
    piece([&s](TWriter& w) { w.Line(s.FlowPort); });
    piece([&s](TWriter& w) { w.Line(s.MacPort); });
    piece([&s](TWriter& w) { w.Flag(s.ExportEnabled); });
    piece([&s](TWriter& w) { w.Flag(s.ExportDetailed); });
    return pieces;
}

std::size_t CountOf(std::string_view rawLine)
{
    const auto lines = SplitLines(rawLine);
    const auto count = lines.empty() ? std::nullopt : ParseWholeNumber(lines.front());
    return count && *count > 0 ? static_cast<std::size_t>(*count) : 0;
}
}

std::optional<std::string> TStateFile::WithSettings(const std::string& text, const TDatenSettings& settings)
{
    TDaten old;
    if (!Parse(old, text))
        return std::nullopt;
    const std::vector<std::string_view> lines = RawLines(text);
    const std::vector<std::string> before = SettingPieces(old);
    const std::vector<std::string> after = SettingPieces(settings);
    // A changed value ends its lines as the file does.
    const std::string_view lineEnd =
        lines.front().ends_with("\r\n") ? "\r\n" : lines.front().substr(lines.front().size() - 1);

    std::string result;
    std::size_t next = 0;  // the first raw line not yet placed
    auto keep = [&](std::size_t count) {
        for (; count > 0 && next < lines.size(); --count)
            result.append(lines[next++]);
    };
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (k == 8)
            keep(1 + 7 * CountOf(lines[next]));  // the users
        const bool isList = k >= 8 && k < 12;
        const std::size_t count = isList ? 1 + CountOf(lines[next]) : 1;
        if (before[k] == after[k]) {
            keep(count);
            continue;
        }
        next += count;
        for (std::string_view line : SplitLines(after[k]))
            result.append(line).append(lineEnd);
    }
    keep(lines.size());  // whatever follows the last value
    return result;
}
