/*
 * Reads and writes the per-device limit file so that a save changes only what changed. Parse sorts
 * each line into a comment or blank line, a limit with a decoded MAC, or a damaged line kept
 * verbatim, and records their order in Lines. Format walks Lines again, writing each limit with
 * its current value and each comment or damaged line where it stood, then the limits added since.
 * Load and Save wrap these around the file, and Save refuses a file that Load found unreadable.
 */
#include "TLimitFile.h"

#include "TAtomicFile.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace {
// These are the characters that EncodeMac writes as they are and DecodeMac accepts bare; every
// other byte travels as %XX.
bool Plain(unsigned char c)
{
    return std::isalnum(c) != 0 || c == ':' || c == '.' || c == '-' || c == '_';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The whole text must be a number, and on any failure value keeps what it held. std::from_chars
// takes a leading '-' but no '+' or blanks.
template <typename T>
bool ParseNumber(std::string_view text, T& value)
{
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

// "octets[;period;level]"; false (with the reason) when it is not that.
bool ParseEntry(std::string_view text, TDeviceLimit& limit, std::string& reason)
{
    const auto semicolon = text.find(';');
    if (!ParseNumber(text.substr(0, semicolon), limit.Octets) || limit.Octets <= 0) {
        reason = "kein gültiges Limit in Byte";
        return false;
    }
    // A bare limit leaves SaidPeriod and SaidLevel at their defaults of 0.
    if (semicolon == std::string_view::npos)
        return true;
    const std::string_view rest = text.substr(semicolon + 1);
    const auto second = rest.find(';');
    // The third field runs to the end of the text, so a fourth field makes it no number and the
    // line damaged. "1000;5" lacks the second ';' and fails as well.
    if (second == std::string_view::npos || !ParseNumber(rest.substr(0, second), limit.SaidPeriod)
        || !ParseNumber(rest.substr(second + 1), limit.SaidLevel)
        || (limit.SaidLevel != 0 && limit.SaidLevel != 80 && limit.SaidLevel != 100)) {
        reason = "Angaben nach dem Limit beschädigt";
        return false;
    }
    return true;
}
}

std::string TLimitFile::EncodeMac(const std::string& mac)
{
    static const char* const Hex = "0123456789ABCDEF";
    std::string text;
    for (const char c : mac) {
        const auto byte = static_cast<unsigned char>(c);
        if (Plain(byte)) {
            text += c;
        } else {
            text += '%';
            text += Hex[byte >> 4];
            text += Hex[byte & 15];
        }
    }
    return text;
}

bool TLimitFile::DecodeMac(const std::string& text, std::string& mac)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '%') {
            // A '%' needs two characters after it; for "%4" at the end, i + 2 equals the size and
            // decoding fails.
            if (i + 2 >= text.size())
                return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // Hex digits of either case are accepted, and the decoded MAC may hold any byte, '='
            // and line breaks included.
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (Plain(byte)) {
            decoded += text[i];
        } else {
            return false;
        }
    }
    // An empty MAC, as in a line starting with "=", is no MAC.
    if (decoded.empty())
        return false;
    mac = std::move(decoded);
    return true;
}

std::string TLimitFile::Summary() const
{
    if (Errors.empty())
        return {};
    std::string text = Errors.front();
    // This counts every unread line after the first, not only those with an error text. Twenty
    // unread lines give the first text and "; dazu 19 weitere Zeilen ...".
    if (UnreadLines > 1)
        text += "; dazu " + std::to_string(UnreadLines - 1) + (UnreadLines == 2 ? " weitere Zeile" : " weitere Zeilen")
                + " nicht gelesen, ebenfalls unverändert behalten";
    return text;
}

std::string TLimitFile::Format() const
{
    std::ostringstream out;
    std::set<std::string> written;
    auto limitLine = [&](const std::string& mac, const TDeviceLimit& limit) {
        out << EncodeMac(mac) << '=' << limit.Octets;
        // A limit with no mark said is written bare, and ParseEntry reads it back with the same
        // zero defaults.
        if (limit.SaidPeriod != 0 || limit.SaidLevel != 0)
            out << ';' << limit.SaidPeriod << ';' << limit.SaidLevel;
        out << '\n';
        // Recording the MAC lets repeated limit lines and the trailing loop skip it.
        written.insert(mac);
    };
    std::size_t kept = 0;
    // A limit line whose MAC has left Limits writes nothing, so a removed limit disappears from
    // the file.
    for (const TLine& line : Lines) {
        switch (line.Kind) {
        case TLine::TKind::Limit:
            // A MAC written twice by hand counts once, at its first line.
            if (const auto limit = Limits.find(line.Value); limit != Limits.end() && written.count(line.Value) == 0)
                limitLine(limit->first, limit->second);
            break;
        case TLine::TKind::Text:
            out << line.Value << '\n';
            break;
        // Kept entries take their text from KeptLines in turn, in the order Parse pushed them.
        case TLine::TKind::Kept:
            if (kept < KeptLines.size())
                out << KeptLines[kept++] << '\n';
            break;
        }
    }
    // Limits not met in Lines follow in map order, that is, sorted by MAC text.
    for (const auto& [mac, limit] : Limits)
        if (written.count(mac) == 0)
            limitLine(mac, limit);
    // Any KeptLines beyond the Kept entries in Lines are written last.
    for (; kept < KeptLines.size(); ++kept)
        out << KeptLines[kept] << '\n';
    return out.str();
}

TLimitFile TLimitFile::Parse(const std::string& text)
{
    TLimitFile file;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Strips the CR of a CRLF ending; every line is written back ending in LF alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#') {
            file.Lines.push_back({TLine::TKind::Text, line});
            continue;
        }
        std::string reason;
        const auto equals = line.find('=');
        std::string mac;
        TDeviceLimit limit;
        // The order of the tests sets the reason: a bad MAC comes first, then the reason from
        // ParseEntry. The bound is checked only for an entry that parsed.
        if (equals == std::string::npos || !DecodeMac(line.substr(0, equals), mac))
            reason = "keine MAC-Adresse vor dem '='";
        else if (ParseEntry(std::string_view(line).substr(equals + 1), limit, reason) && file.Limits.size() >= MaxLimits)
            reason = "mehr als " + std::to_string(MaxLimits) + " Limits";
        if (reason.empty()) {
            // A MAC already held takes the later value, but Format writes it once, at its first
            // line.
            file.Limits[mac] = limit;
            file.Lines.push_back({TLine::TKind::Limit, mac});
            continue;
        }
        file.Lines.push_back({TLine::TKind::Kept, {}});
        file.KeptLines.push_back(line);
        // Every damaged line is counted, but error texts are made only for the first
        // MaxErrorTexts.
        if (++file.UnreadLines <= MaxErrorTexts)
            file.Errors.push_back(std::string(FileName) + ", Zeile " + std::to_string(number) + ": " + reason
                                  + " (Zeile bleibt unverändert)");
    }
    return file;
}

TLimitFile TLimitFile::Load(const std::string& path)
{
    std::error_code error;
    // A file that is simply missing gives a default object that is not Unreadable, so a later Save
    // creates the file.
    if (!std::filesystem::exists(path, error) && !error)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    const bool regular = std::filesystem::is_regular_file(path, error);
    // An empty file skips the copy and parses as no lines.
    if (regular && in && in.peek() != std::ifstream::traits_type::eof())
        text << in.rdbuf();
    // A folder or other non-regular file, or a stream that failed to open or read, gives
    // Unreadable with one error and no limits.
    if (!regular || !in || in.bad()) {
        TLimitFile failed;
        failed.Unreadable = true;
        failed.Errors.push_back(std::string(FileName) + " konnte nicht gelesen werden; Limits werden nicht gespeichert");
        return failed;
    }
    return Parse(text.str());
}

bool TLimitFile::Save(const std::string& path) const
{
    if (Unreadable)
        return false;
    return WriteFileAtomically(path, Format());
}
