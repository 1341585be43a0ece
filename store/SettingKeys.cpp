/*
 * Describes every setting of vexal.ini as a name, a getter that writes the value as text and a
 * setter that checks a text before storing it. Three templates build the text, flag and
 * filter-list keys from a pointer to the member they edit, and the export interval has its own
 * pair. A setter that refuses a text returns a message and leaves the settings untouched; one that
 * accepts it stores the value and returns nullopt. The filter-list helpers turn comma-joined text
 * into trimmed entries and back again, so a list survives the round trip unchanged.
 */
#include "SettingKeys.h"

#include "TextForms.h"

#include <array>

namespace {
using TKey = TSettingKey<TDatenSettings>;

// Every value of vexal.ini is one line: a line break would move every later value.
bool OneLine(std::string_view text)
{
    // Both CR and LF count, so a lone carriage return is refused as well.
    return text.find_first_of("\r\n") == std::string_view::npos;
}

const char* const TextAllowed = "ein Text ohne Zeilenumbruch";

// The member is passed as a template argument rather than captured. This keeps the lambdas
// capture-free, so they convert to the plain function pointers that TSettingKey holds.
template <std::string TConfiguration::*Field>
TKey Text(const char* name)
{
    return {name, [](const TDatenSettings& s) { return s.*Field; },
            [](TDatenSettings& s, std::string_view text) -> std::optional<std::string> {
                // The text is checked before anything is assigned, so a refused text leaves the
                // old value in place.
                if (!OneLine(text))
                    return TextAllowed;
                s.*Field = std::string(text);
                return std::nullopt;
            }};
}

template <bool TConfiguration::*Field>
TKey Flag(const char* name)
{
    return {name, [](const TDatenSettings& s) { return std::string(s.*Field ? "1" : "0"); },
            [](TDatenSettings& s, std::string_view text) -> std::optional<std::string> {
                // Only these exact texts are accepted; " 1", "true" or "yes" are all refused.
                if (text != "0" && text != "1")
                    return "0 (aus) oder 1 (ein)";
                s.*Field = text == "1";
                return std::nullopt;
            }};
}

template <std::vector<std::string> TFilterLists::*Field>
TKey List(const char* name)
{
    return {name, [](const TDatenSettings& s) { return FilterListText(s.*Field); },
            [](TDatenSettings& s, std::string_view text) -> std::optional<std::string> {
                if (!OneLine(text))
                    return "Einträge durch Komma getrennt, ohne Zeilenumbruch (z. B. 192.168.1,10.0.0.0/8)";
                // FilterListFromText splits and trims the entries; an empty text gives an empty
                // list.
                s.*Field = FilterListFromText(text);
                return std::nullopt;
            }};
}

// The entries are listed in the order of the file. The array holds 17: eight text keys, four lists
// and the export interval, then two more text keys and two flags.
const std::array<TKey, 17> Keys = {
    Text<&TConfiguration::HttpUrl>("HttpUrl"),
    Text<&TConfiguration::HttpUser>("HttpUser"),
    Text<&TConfiguration::HttpPassword>("HttpPassword"),
    Text<&TConfiguration::MySqlHost>("MySqlHost"),
    Text<&TConfiguration::MySqlUser>("MySqlUser"),
    Text<&TConfiguration::MySqlPassword>("MySqlPassword"),
    Text<&TConfiguration::MySqlDatabase>("MySqlDatabase"),
    Text<&TConfiguration::MySqlPort>("MySqlPort"),
    List<&TFilterLists::HideSubnets>("HideSubnets"),
    List<&TFilterLists::HideIPs>("HideIPs"),
    List<&TFilterLists::LocalSubnets>("LocalSubnets"),
    List<&TFilterLists::LocalIPs>("LocalIPs"),
    TKey{"ExportInterval", [](const TDatenSettings& s) { return IntToStr(s.ExportInterval); },
         [](TDatenSettings& s, std::string_view text) -> std::optional<std::string> {
             // A text that is not a whole number is refused, and the interval stays as it was.
             const auto interval = ExportIntervalFromText(text);
             if (!interval)
                 return "eine ganze Zahl (Sekunden)";
             s.ExportInterval = *interval;
             return std::nullopt;
         }},
    // Kept in the file and shown by the dialog; the listeners take their ports from
    // --flow-port and --announce-port.
    Text<&TConfiguration::FlowPort>("FlowPort"),
    Text<&TConfiguration::MacPort>("MacPort"),
    Flag<&TConfiguration::ExportEnabled>("ExportEnabled"),
    Flag<&TConfiguration::ExportDetailed>("ExportDetailed"),
};
}

std::span<const TSettingKey<TDatenSettings>> StateSettingKeys()
{
    return Keys;
}

std::optional<std::int32_t> ExportIntervalFromText(std::string_view text)
{
    return ParseWholeNumber(text);
}

std::string FilterEntry(std::string_view line)
{
    constexpr std::string_view blank = " \t\v\f";
    // Only space, tab, vertical tab and form feed are trimmed, and a line that is entirely blank
    // gives an empty entry.
    const std::size_t first = line.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    // The length runs from the first to the last non-blank character, so " 192.168 " becomes
    // "192.168".
    return std::string(line.substr(first, line.find_last_not_of(blank) - first + 1));
}

std::string FilterListText(const std::vector<std::string>& entries)
{
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        text += entries[i];
    }
    // For example, {"a", "", ""} joins to "a,," and gets one more comma, giving "a,,,".
    // FilterListFromText reads that back as the same three entries. Likewise, {""} is written as
    // ",".
    if (!entries.empty() && entries.back().empty())
        text += ',';
    return text;
}

std::vector<std::string> FilterListFromText(std::string_view text)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    // The loop ends once start passes the last character, so a trailing comma opens no further
    // entry and an empty text yields no entries.
    while (start < text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        // Each piece is trimmed, and two commas in a row give an empty entry.
        entries.push_back(FilterEntry(text.substr(start, end - start)));
        start = end + 1;
    }
    return entries;
}
