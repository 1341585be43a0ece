/*
 * Builds the export state file one line at a time. Head writes the magic and the F record, User,
 * Carried and Run add U, C, R and P records, and End closes the file with an E record holding a
 * record count and a checksum over everything before it. Each record is a kind letter followed by
 * tab-separated fields. Tabs, line breaks and percent signs inside a field are escaped, so a field
 * can never split a line. The text must be appended in the same order every time for the checksum
 * to come out the same.
 */
#include "ExportStateLines.h"

#include "Errors.h"
#include "TDaten.h"
#include "TExportStateFile.h"

#include <cstdio>
#include <tuple>

namespace {
constexpr char Separator = '\t';
constexpr std::string_view LineEnd = "\r\n";

std::uint64_t Fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Each byte is XORed in before the multiply. The byte is taken as unsigned so that a char
        // above 127 hashes the same whether char is signed or not.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

void Escaped(std::string& out, std::string_view value)
{
    for (const char c : value) {
        switch (c) {
        case '\t': out += "%09"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        // A literal percent sign is escaped too, so a value that already holds "%09" reads back as
        // that text and not as a tab. For example, "a\tb" is written as "a%09b".
        case '%': out += "%25"; break;
        default: out += c;
        }
    }
}

class TLineWriter {
public:
    explicit TLineWriter(std::string& text) : Text(text) { }
    TLineWriter& Field(std::string_view value)
    {
        // The separator goes before every field, so a line reads kind letter, tab, first field,
        // and never ends in a tab.
        Text += Separator;
        Escaped(Text, value);
        return *this;
    }
    template <typename Number>
    TLineWriter& Count(Number value)
    {
        return Field(std::to_string(value));
    }

private:
    std::string& Text;
};

void Row(std::string& text, char kind, const std::string& ip, const std::string& mac, const std::string& device,
         std::int64_t ul, std::int64_t dl, const TPortList& ports)
{
    text += kind;
    TLineWriter(text).Field(ip).Field(mac).Field(device).Count(ul).Count(dl).Field(ports.ToText());
}
}

namespace ExportStateLines {
void Head(std::string& text, std::uint64_t folds)
{
    text += TExportStateFile::Magic;
    text += LineEnd;
    text += 'F';
    TLineWriter(text).Count(folds);
    text += LineEnd;
}

void User(std::string& text, const std::string& ip, const std::string& mac, const std::string& device, std::int64_t ul,
          std::int64_t dl, const TPortList& ports)
{
    Row(text, 'U', ip, mac, device, ul, dl, ports);
    text += LineEnd;
}

void Carried(std::string& text, const TCarriedRow& row)
{
    Row(text, 'C', row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports);
    TLineWriter(text).Count(row.LastFold);
    text += LineEnd;
}

std::size_t Run(std::string& text, std::string_view id, const std::vector<TTrafficRow>& rows)
{
    text += 'R';
    TLineWriter(text).Field(id);
    text += LineEnd;
    for (const TTrafficRow& row : rows) {
        Row(text, 'P', row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports);
        TLineWriter(text).Count(row.Insert ? 1 : 0).Count(row.Carried ? 1 : 0).Count(row.Fold);
        text += LineEnd;
    }
    // The R line counts as one record, so a run of three rows reports 4.
    return rows.size() + 1;
}

std::string Checksum(std::string_view text)
{
    // Sixteen hex digits plus the terminating zero fill the 17 bytes exactly.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(text)));
    return hash;
}

void End(std::string& text, std::size_t records)
{
    // The hash is taken before the E line is appended, so the E line itself is not covered by it.
    const std::string hash = Checksum(text);
    text += 'E';
    TLineWriter(text).Count(records).Field(hash);
    text += LineEnd;
}

bool UserInterval(const TDaten& d, std::size_t i, std::int64_t& ul, std::int64_t& dl)
{
    // When both counters are zero and there are no ports, the row has nothing to export, and this
    // is checked before any value is read.
    if (d.UserCUL.IsZero(i) && d.UserCDL.IsZero(i) && d.UserCPort.at(i).Empty())
        return false;
    try {
        ul = d.UserCUL.Value(i);
        dl = d.UserCDL.Value(i);
    } catch (const EConvertError&) {
        return false;
    }
    return true;
}

bool CarriedBefore(const TCarriedRow& a, const TCarriedRow& b)
{
    // Rows are compared by IP first, then by MAC, then by device name.
    return std::tie(a.IP, a.MAC, a.Device) < std::tie(b.IP, b.MAC, b.Device);
}
}
