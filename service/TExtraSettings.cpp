/*
 * Reads and writes the extra settings file as key=value lines through a table of 18 keys. Each key
 * pairs a name with a getter that formats its field and a setter that checks the text before
 * writing the field. Format walks the table in order. Parse splits each line at its first '=' and
 * hands the value to the key with that name; it ignores the setter's error text, so a bad value
 * keeps what the field held. Load reads the whole file and parses it, and Save writes the
 * formatted text atomically.
 */
#include "TExtraSettings.h"

#include "TAtomicFile.h"

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include <unistd.h>

namespace {
using TKey = TSettingKey<TExtraSettings>;
using TRange = TExtraSettings::TRange;

// Builds the key for an int field within Range; the setter returns a message naming the range
// instead of writing when the text does not fit.
template <int TExtraSettings::*Field, TRange Range>
TKey Number(const char* name)
{
    return {name, [](const TExtraSettings& s) { return std::to_string(s.*Field); },
            [](TExtraSettings& s, std::string_view text) -> std::optional<std::string> {
                int parsed = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
                // The whole text must parse: "12a" stops early and is refused, and for PortRange
                // "65536" parses but exceeds High 65535, so the field keeps its value.
                if (error != std::errc() || end != text.data() + text.size() || text.empty() || parsed < Range.Low
                    || parsed > Range.High)
                    return "eine ganze Zahl von " + std::to_string(Range.Low) + " bis " + std::to_string(Range.High);
                s.*Field = parsed;
                return std::nullopt;
            }};
}

// Builds the key for a bool field; only the exact texts "0" and "1" are taken, so "true" or " 1"
// is refused.
template <bool TExtraSettings::*Field>
TKey Flag(const char* name)
{
    return {name, [](const TExtraSettings& s) { return std::string(s.*Field ? "1" : "0"); },
            [](TExtraSettings& s, std::string_view text) -> std::optional<std::string> {
                if (text != "0" && text != "1")
                    return "0 (aus) oder 1 (ein)";
                s.*Field = text == "1";
                return std::nullopt;
            }};
}

// A value is one line of the file: a line break typed or pasted into a field (a
// password, a command) would otherwise start a line of its own and set another key.
// An address left empty listens on all of this host's IPv4 addresses.
template <std::string TExtraSettings::*Field, bool IsAddress = false>
TKey Text(const char* name)
{
    return {name, [](const TExtraSettings& s) { return s.*Field; },
            [](TExtraSettings& s, std::string_view text) -> std::optional<std::string> {
                if (text.find_first_of("\r\n") != std::string_view::npos)
                    return "ein Text ohne Zeilenumbruch";
                s.*Field = IsAddress && text.empty() ? std::string("0.0.0.0") : std::string(text);
                return std::nullopt;
            }};
}

// The order here is the order of lines Format writes.
const std::array<TKey, 18> KeyTable = {
    Flag<&TExtraSettings::HistoryEnabled>("HistoryEnabled"),
    Number<&TExtraSettings::HourlyAfterDays, TExtraSettings::DaysRange>("HistoryHourlyAfterDays"),
    Number<&TExtraSettings::DailyAfterDays, TExtraSettings::DaysRange>("HistoryDailyAfterDays"),
    Flag<&TExtraSettings::MetricsEnabled>("MetricsEnabled"),
    Number<&TExtraSettings::MetricsPort, TExtraSettings::PortRange>("MetricsPort"),
    Text<&TExtraSettings::MetricsAddress, true>("MetricsAddress"),
    Text<&TExtraSettings::MetricsUser>("MetricsUser"),
    Text<&TExtraSettings::MetricsPassword>("MetricsPassword"),
    Flag<&TExtraSettings::WebEnabled>("WebEnabled"),
    Number<&TExtraSettings::WebPort, TExtraSettings::PortRange>("WebPort"),
    Text<&TExtraSettings::WebAddress, true>("WebAddress"),
    Text<&TExtraSettings::WebUser>("WebUser"),
    Text<&TExtraSettings::WebPassword>("WebPassword"),
    Text<&TExtraSettings::Collector>("Kollektor"),
    Number<&TExtraSettings::BillingDay, TExtraSettings::BillingDayRange>("Abrechnungstag"),
    Text<&TExtraSettings::LimitCommand>("LimitCommand"),
    Text<&TExtraSettings::NewDeviceCommand>("NewDeviceCommand"),
    Number<&TExtraSettings::CommandTimeoutSeconds, TExtraSettings::CommandTimeoutRange>("CommandTimeoutSeconds"),
};

// What a program before the key table wrote, it reads the same: a line break never
// reached the file, so no text loses anything here.
std::string OneLine(std::string value)
{
    // For example "a\r\nb" is written as "ab", so one value always stays one line.
    std::erase_if(value, [](char c) { return c == '\n' || c == '\r'; });
    return value;
}
}

std::span<const TSettingKey<TExtraSettings>> TExtraSettings::Keys()
{
    return KeyTable;
}

std::string TExtraSettings::Format() const
{
    std::string text;
    for (const TKey& key : KeyTable)
        text.append(key.Name).append("=").append(OneLine(key.Get(*this))).append("\n");
    return text;
}

TExtraSettings TExtraSettings::Parse(const std::string& text)
{
    TExtraSettings settings;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of CRLF line ends; otherwise a flag value of "1\r" would be
        // refused.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // The split is at the first '=', so "MetricsPassword=a=b" sets the password to "a=b".
        const std::string_view key(line.data(), equals);
        // When a key appears twice, the later line overwrites the earlier one, since each Set
        // writes the field again.
        const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
        // An unknown key or a broken value leaves the default.
        for (const TKey& known : KeyTable)
            if (key == known.Name)
                known.Set(settings, value);
    }
    return settings;
}

TExtraSettings TExtraSettings::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives default-constructed settings, the same as an empty file.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

bool TExtraSettings::Save(const std::string& path) const
{
    return WriteFileAtomically(path, Format());
}

std::string TExtraSettings::CollectorName() const
{
    if (!Collector.empty())
        return Collector;
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is
    // cut short; a failed call or an empty name gives "localhost".
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "localhost";
    return host;
}
