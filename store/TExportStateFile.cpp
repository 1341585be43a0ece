/*
 * Turns the store's pending export state into the tab-separated text of the state file and back.
 * Take copies the store into a TContent. Format and FormatKeptRuns write the text through
 * FormatWith, either from a TContent or straight from the store; for a TContent made by Take both
 * give the same bytes, because carried rows are sorted and empty runs dropped on each path. Parse
 * checks a whole text into a TContent and gives nothing on any error, and Apply merges that
 * content into a store already filled from vexal.ini. Load chains open, read, Parse and Apply, and
 * Write formats the text and saves it atomically.
 */
#include "TExportStateFile.h"

#include "Errors.h"
#include "ExportStateLines.h"
#include "SetAside.h"
#include "TDaten.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <type_traits>
#include <unistd.h>

namespace {
// Fields are split on this byte, which is why a tab inside a value must arrive escaped as %09.
constexpr char Separator = '\t';
// Every line, the last included, must end with CR LF; Parse treats a final line without it as a
// cut file.
constexpr std::string_view LineEnd = "\r\n";

// One line split into its fields, unescaped; every step checks its bound.
class TLineReader {
public:
    // Line is a view, so the text it points into must outlive the reader. Error receives the
    // reason of the first failed step, and Parse then prefixes it with the line number.
    TLineReader(std::string_view line, std::string& error) : Line(line), Error(error) {}

    // Stops collecting once one field more than expected is seen, so a line with thousands of tabs
    // costs no more than fields + 1 pieces. Example: Split(2) on "F\t12" gives "F" and "12", while
    // on "F\t1\t2" it stops at three fields and fails.
    bool Split(std::size_t fields)
    {
        Fields.clear();
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = Line.find(Separator, start);
            Fields.push_back(Line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos)
                break;
            if (Fields.size() > fields)
                break;
            start = tab + 1;
        }
        if (Fields.size() != fields)
            return Fail("falsche Anzahl Felder");
        return true;
    }

    // Decodes these four escapes and nothing else: any other % sequence fails, and so does a %
    // with fewer than two characters after it. The raw length is first held against three times
    // the limit, the longest escaped form of maxBytes decoded bytes, so an oversized field is
    // refused before any decoding; the decoded length is checked again afterwards.
    bool Text(std::size_t field, std::string& value, std::size_t maxBytes = TExportStateFile::MaxTextBytes)
    {
        const std::string_view raw = Fields[field];
        if (raw.size() > maxBytes * 3)
            return Fail("Wert zu lang");
        value.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                value += raw[i];
                continue;
            }
            const std::string_view code = raw.substr(i + 1, 2);
            if (code == "09")
                value += '\t';
            else if (code == "0D")
                value += '\r';
            else if (code == "0A")
                value += '\n';
            else if (code == "25")
                value += '%';
            else
                return Fail("ungültige Maskierung");
            // Skips the two code characters; the loop's ++i then moves past them to the next byte.
            i += 2;
        }
        if (value.size() > maxBytes)
            return Fail("Wert zu lang");
        return true;
    }

    // Only plain decimal digits with nothing before or after pass. from_chars rejects a leading +
    // or space, a value too large for Number gives an error code, and the end check rejects
    // trailing text such as "12x". For signed types a minus sign parses, so it is refused
    // separately.
    template <typename Number>
    bool Count(std::size_t field, Number& value)
    {
        const std::string_view raw = Fields[field];
        Number parsed{};
        const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), parsed);
        if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size())
            return Fail("keine gültige Zahl");
        if constexpr (std::is_signed_v<Number>)
            if (parsed < 0)
                return Fail("keine gültige Zahl");
        value = parsed;
        return true;
    }

    // The port list text is bounded by MaxPortsBytes rather than MaxTextBytes. Anything FromText
    // throws becomes a parse failure, and each entry's octets must lie in 0..MaxOctets, like the
    // row totals.
    bool Ports(std::size_t field, TPortList& ports)
    {
        std::string text;
        if (!Text(field, text, TExportStateFile::MaxPortsBytes))
            return false;
        try {
            ports = TPortList::FromText(text);
        } catch (const std::exception&) {
            return Fail("ungültige Portliste");
        }
        for (const TPortEntry& entry : ports.Entries()) {
            if (entry.Octets < 0)
                return Fail("ungültige Portliste");
            if (entry.Octets > TExportStateFile::MaxOctets)
                return Fail("Portoktette außerhalb des Bereichs");
        }
        return true;
    }

    // Non-negative through Count and at most MaxOctets, the bound every loaded octet value keeps.
    bool Octets(std::size_t field, std::int64_t& value)
    {
        if (!Count(field, value))
            return false;
        if (value > TExportStateFile::MaxOctets)
            return Fail("Oktette außerhalb des Bereichs");
        return true;
    }

    // Only the exact texts "0" and "1" are accepted.
    bool Flag(std::size_t field, bool& value)
    {
        if (Fields[field] != "0" && Fields[field] != "1")
            return Fail("ungültiger Schalter");
        value = Fields[field] == "1";
        return true;
    }

    // The common head of U, C and P lines.
    bool Traffic(std::string& ip, std::string& mac, std::string& device, std::int64_t& ul, std::int64_t& dl,
                 TPortList& ports)
    {
        // Reads fields 1 to 6 in that order; field 0 is the kind letter Parse has already read.
        // The && chain stops at the first failing field and leaves that field's reason in Error.
        return Text(1, ip) && Text(2, mac) && Text(3, device) && Octets(4, ul) && Octets(5, dl) && Ports(6, ports);
    }

    bool Fail(const char* why)
    {
        Error = why;
        return false;
    }

    // Each accessor indexes Fields directly, so Split with the right count must have succeeded
    // before any field is read.
    std::vector<std::string_view> Fields;

private:
    std::string_view Line;
    std::string& Error;
};
}

namespace {
using ExportStateLines::UserInterval;

// The same state gives the same file, whatever order the table keeps its clients in.
std::vector<const TCarriedRow*> SortedCarried(const TCarriedTraffic& carried)
{
    // Holds pointers only: sorting copies no row, and the pointers stay valid only while the table
    // is unchanged.
    std::vector<const TCarriedRow*> rows = carried.Rows();
    std::stable_sort(rows.begin(), rows.end(), [](const TCarriedRow* a, const TCarriedRow* b) {
        return ExportStateLines::CarriedBefore(*a, *b);
    });
    return rows;
}

// The text of the file, its user rows written by `users` (through the `row` it is
// given), so that a save can write them straight from the store instead of copying
// every row first.
template <typename Users>
std::string FormatWith(std::uint64_t folds, std::size_t userRows, Users&& users,
                       const std::vector<const TCarriedRow*>& carried, const std::vector<const TUnsettledRun*>& runs)
{
    std::string text;
    std::size_t runRows = 0;
    for (const TUnsettledRun* run : runs)
        runRows += run->Rows.size();
    // About 80 bytes per line plus room for the head and the closing line, reserved once for the
    // whole text.
    text.reserve(128 + (userRows + carried.size() + runRows) * 80);
    ExportStateLines::Head(text, folds);
    // The F line written by Head is the first record, and the closing line counts every record
    // before it.
    std::size_t records = 1;
    users([&](const std::string& ip, const std::string& mac, const std::string& device, std::int64_t ul,
              std::int64_t dl, const TPortList& ports) {
        ExportStateLines::User(text, ip, mac, device, ul, dl, ports);
        ++records;
    });
    for (const TCarriedRow* row : carried)
        ExportStateLines::Carried(text, *row);
    records += carried.size();
    for (const TUnsettledRun* run : runs)
        records += ExportStateLines::Run(text, run->Id, run->Rows);
    ExportStateLines::End(text, records);
    return text;
}
}

// Copies the same rows, in the same order, that FormatKeptRuns would write, so Format of the
// result yields identical bytes.
TExportStateFile::TContent TExportStateFile::Take(const TDaten& d, const std::vector<TUnsettledRun>& runs)
{
    TContent content;
    content.Folds = d.CarriedTraffic.Folds();
    // Sized first: one allocation, not a vector of up to 262,144 rows grown row by row.
    std::size_t taking = 0;
    // The first pass only counts the rows for which UserInterval returns true; the second pass
    // takes exactly those rows.
    for (std::size_t i = 0; i < d.UserIP.size(); ++i) {
        std::int64_t ul = 0;
        std::int64_t dl = 0;
        taking += UserInterval(d, i, ul, dl) ? 1 : 0;
    }
    content.Users.reserve(taking);
    for (std::size_t i = 0; i < d.UserIP.size(); ++i) {
        TTrafficRow row;
        if (!UserInterval(d, i, row.UL, row.DL))
            continue;
        row.IP = d.UserIP[i];
        row.MAC = d.UserMAC.at(i);
        row.Device = d.UserDevice.at(i);
        row.Ports = d.UserCPort[i];
        content.Users.push_back(std::move(row));
    }
    const std::vector<const TCarriedRow*> carried = SortedCarried(d.CarriedTraffic);
    content.Carried.reserve(carried.size());
    for (const TCarriedRow* row : carried)
        content.Carried.push_back(*row);
    // Runs with nothing in them are left out, as FormatKeptRuns also does.
    for (const TUnsettledRun& run : runs)
        if (!run.Empty())
            content.Runs.push_back(run);
    return content;
}

// Only the addresses of the runs are taken; the empty ones are dropped inside FormatKeptRuns.
std::string TExportStateFile::Format(const TDaten& d, const std::vector<TUnsettledRun>& runs)
{
    std::vector<const TUnsettledRun*> unsettled;
    for (const TUnsettledRun& run : runs)
        unsettled.push_back(&run);
    return FormatKeptRuns(d, unsettled);
}

std::string TExportStateFile::FormatKeptRuns(const TDaten& d, const std::vector<const TUnsettledRun*>& runs)
{
    std::vector<const TUnsettledRun*> unsettled;
    for (const TUnsettledRun* run : runs)
        if (!run->Empty())
            unsettled.push_back(run);
    // A generic lambda, so that FormatWith can hand it its own line-writing callback. It walks the
    // user table in row order and reports only the rows that UserInterval accepts.
    const auto users = [&d](auto&& row) {
        for (std::size_t i = 0; i < d.UserIP.size(); ++i) {
            std::int64_t ul = 0;
            std::int64_t dl = 0;
            if (UserInterval(d, i, ul, dl))
                row(d.UserIP[i], d.UserMAC.at(i), d.UserDevice.at(i), ul, dl, d.UserCPort[i]);
        }
    };
    // userRows is the table size, an upper bound that is used only for the reservation.
    return FormatWith(d.CarriedTraffic.Folds(), d.UserIP.size(), users, SortedCarried(d.CarriedTraffic), unsettled);
}

// Writes the content as it stands, with no sorting of carried rows and no dropping of empty runs,
// so the order is the one Take or Parse left.
std::string TExportStateFile::Format(const TContent& content)
{
    const auto users = [&content](auto&& row) {
        for (const TTrafficRow& user : content.Users)
            row(user.IP, user.MAC, user.Device, user.UL, user.DL, user.Ports);
    };
    std::vector<const TCarriedRow*> carried;
    carried.reserve(content.Carried.size());
    for (const TCarriedRow& row : content.Carried)
        carried.push_back(&row);
    std::vector<const TUnsettledRun*> runs;
    for (const TUnsettledRun& run : content.Runs)
        runs.push_back(&run);
    return FormatWith(content.Folds, content.Users.size(), users, carried, runs);
}

// content is cleared at once and filled only by the final move, so on any failure the caller sees
// an empty TContent. The size limit is checked before any other work.
bool TExportStateFile::Parse(std::string_view text, TContent& content, std::string& error)
{
    content = {};
    TContent read;
    if (text.size() > MaxFileBytes) {
        error = "Datei zu groß";
        return false;
    }
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    std::size_t records = 0;
    bool sawFolds = false;
    bool ended = false;
    auto fail = [&](const std::string& why) {
        error = "Zeile " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        ++lineNumber;
        // A line with no CR LF before the end of the text means the file was cut.
        const std::size_t lineEnd = text.find(LineEnd, pos);
        if (lineEnd == std::string_view::npos)
            return fail("abgeschnitten");
        const std::string_view line = text.substr(pos, lineEnd - pos);
        // The start of this line is kept so that the E line can checksum exactly the bytes before
        // it.
        const std::size_t lineStart = pos;
        pos = lineEnd + LineEnd.size();
        // Anything after the E line, even an empty line, marks the file as damaged.
        if (ended)
            return fail("Daten nach dem Ende");
        // The first line must equal Magic exactly and does not count as a record.
        if (lineNumber == 1) {
            if (line != Magic)
                return fail("keine Exportstand-Datei dieses Programms");
            continue;
        }
        if (line.empty())
            return fail("leer");
        // records counts every line after the first, the E line included, so the limit allows
        // MaxRecords data lines plus the closing one.
        if (++records > MaxRecords + 1)
            return fail("zu viele Einträge");
        std::string why;
        TLineReader reader(line, why);
        // The kind is the first byte only when a tab follows it; "F12" or "FX\t1" gives '\0' and
        // falls through to the unknown-record case.
        const char kind = line.size() >= 2 && line[1] == Separator ? line[0] : '\0';
        switch (kind) {
        case 'F':
            // A second F line reaches fail with no reason set in why, hence the message "doppelt".
            if (sawFolds || !reader.Split(2) || !reader.Count(1, read.Folds))
                return fail(why.empty() ? "doppelt" : why);
            sawFolds = true;
            break;
        case 'U': {
            TTrafficRow row;
            if (!reader.Split(7) || !reader.Traffic(row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports))
                return fail(why);
            if (read.Users.size() >= TDaten::MaxUsers)
                return fail("zu viele Benutzer");
            read.Users.push_back(std::move(row));
            break;
        }
        case 'C': {
            TCarriedRow row;
            if (!reader.Split(8) || !reader.Traffic(row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports)
                || !reader.Count(7, row.LastFold))
                return fail(why);
            if (read.Carried.size() >= TCarriedTraffic::MaxRows)
                return fail("zu viele mitgeführte Zeilen");
            // The fold counter must be read first: a C line before the F line is compared with a
            // count of 0 and fails unless its last fold is 0. Example: after F 10, a C line with
            // last fold 11 fails and one with 10 passes.
            if (row.LastFold > read.Folds)
                return fail("Faltnummer nach dem Zähler");
            read.Carried.push_back(std::move(row));
            break;
        }
        case 'R': {
            TUnsettledRun run;
            if (!reader.Split(2) || !reader.Text(1, run.Id))
                return fail(why);
            // An R line needs a non-empty id.
            if (run.Id.empty())
                return fail("leere Lauf-Kennung");
            if (read.Runs.size() >= MaxRuns)
                return fail("zu viele Läufe");
            read.Runs.push_back(std::move(run));
            break;
        }
        case 'P': {
            TTrafficRow row;
            // P lines belong to the most recent R line, so a P line before any R line fails.
            if (read.Runs.empty())
                return fail("Zeile ohne Lauf");
            if (!reader.Split(10) || !reader.Traffic(row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports)
                || !reader.Flag(7, row.Insert) || !reader.Flag(8, row.Carried) || !reader.Count(9, row.Fold))
                return fail(why);
            // One run can hold at most every user row plus every carried row.
            if (read.Runs.back().Rows.size() >= TDaten::MaxUsers + TCarriedTraffic::MaxRows)
                return fail("zu viele Zeilen des Laufs");
            read.Runs.back().Rows.push_back(std::move(row));
            break;
        }
        case 'E': {
            std::size_t count = 0;
            std::string hash;
            if (!reader.Split(3) || !reader.Count(1, count) || !reader.Text(2, hash))
                return fail(why);
            // The E line's count excludes the E line itself, but records already includes it,
            // hence records - 1. Example: magic, F, two U lines and E give records 4, so the file
            // must say 3.
            if (count != records - 1)
                return fail("Anzahl der Einträge stimmt nicht");
            // The checksum covers every byte from the magic line up to the start of the E line, CR
            // LF included, so any changed byte before it is caught.
            if (hash != ExportStateLines::Checksum(text.substr(0, lineStart)))
                return fail("Prüfsumme stimmt nicht");
            ended = true;
            break;
        }
        default:
            return fail("unbekannter Eintrag");
        }
    }
    // lineNumber 0 means the text was empty.
    if (lineNumber == 0)
        return fail("leer");
    // A missing closing line is reported at the line after the last one read.
    if (!ended) {
        ++lineNumber;
        return fail("abgeschnitten");
    }
    if (!sawFolds)
        return fail("Faltzähler fehlt");
    content = std::move(read);
    return true;
}

// Expects a TContent that Parse has accepted and a store whose user table is already filled.
// Carried rows are restored before the users, so a user carried below lands after them.
void TExportStateFile::Apply(TDaten& d, const TContent& content)
{
    // Fold numbers first: the carried rows and the unsettled run's rows refer to them,
    // and a client carried below gets a number after them.
    d.CarriedTraffic.ContinueFoldsFrom(content.Folds);
    for (const TCarriedRow& row : content.Carried)
        d.CarriedTraffic.Restore(row);
    // A user row matches only when both the address and the MAC are equal; otherwise its interval
    // becomes a carried row of its own, so its octets are kept.
    for (const TTrafficRow& row : content.Users) {
        const int user = d.UserIP.IndexOf(row.IP);
        if (user < 0 || d.UserMAC.at(static_cast<std::size_t>(user)) != row.MAC) {
            d.CarriedTraffic.Carry(row.IP, row.MAC, row.Device, row.UL, row.DL, row.Ports);
            continue;
        }
        const auto index = static_cast<std::size_t>(user);
        // Sums beyond 64 bits stay at the largest value, as carried rows do.
        std::int64_t ul = 0;
        std::int64_t dl = 0;
        // A cell that Value cannot convert counts as 0, so the loaded octets still arrive.
        try {
            ul = d.UserCUL.Value(index);
            dl = d.UserCDL.Value(index);
        } catch (const EConvertError&) {
        }
        // Example: a cell holding INT64_MAX - 5 plus 10 loaded octets stays at INT64_MAX.
        if (__builtin_add_overflow(ul, row.UL, &ul))
            ul = INT64_MAX;
        if (__builtin_add_overflow(dl, row.DL, &dl))
            dl = INT64_MAX;
        d.UserCUL.SetValue(index, ul);
        d.UserCDL.SetValue(index, dl);
        // Each port is added on its own; one that AddUserPort rejects by throwing is dropped
        // without stopping the rest.
        for (const TPortEntry& entry : row.Ports.Entries()) {
            try {
                d.AddUserPort(index, entry.Port, entry.Octets);
            } catch (const std::exception&) {
            }
        }
    }
}

// runs is cleared first, so a missing or damaged file hands back no runs. The store is changed
// only after Parse has succeeded.
TExportStateFile::TLoad TExportStateFile::Load(TDaten& daten, std::vector<TUnsettledRun>& runs, std::string& error,
                                               const std::string& path)
{
    runs.clear();
    // The file is this program's own: a link at its name is not followed, not even to
    // read, and counts as damaged, so that it is put aside before the first save.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting on a FIFO at the name; the fstat check below then
    // refuses it as "keine Datei".
    if (fd < 0) {
        // Only a name with nothing at it counts as Missing; every other open failure counts as
        // Damaged.
        if (errno == ENOENT)
            return TLoad::Missing;
        error = errno == ELOOP ? "symbolischer Verweis" : "nicht lesbar";
        return TLoad::Damaged;
    }
    std::string text;
    struct stat info {};
    // A failed fstat skips the read and ends as "nicht lesbar".
    bool whole = ::fstat(fd, &info) == 0;
    // Anything that is not a regular file, and any file over MaxFileBytes, is refused before a
    // single byte is read.
    if (whole && (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > MaxFileBytes)) {
        error = S_ISREG(info.st_mode) ? "Datei zu groß" : "keine Datei";
        ::close(fd);
        return TLoad::Damaged;
    }
    if (whole) {
        // One byte beyond the size seen: a file still growing is cut, never read without bound.
        text.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t have = 0;
        // Reads until the buffer is full or read returns 0 at end of file. EINTR retries the read,
        // and any other error marks the text as incomplete.
        while (have < text.size()) {
            const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                whole = got == 0;
                break;
            }
            have += static_cast<std::size_t>(got);
        }
        text.resize(have);
    }
    ::close(fd);
    if (!whole) {
        error = "nicht lesbar";
        return TLoad::Damaged;
    }
    TContent content;
    // A damaged file leaves the store untouched, because Apply runs only after Parse has
    // succeeded.
    if (!Parse(text, content, error))
        return TLoad::Damaged;
    Apply(daten, content);
    // The runs leave content by move; the rest of the content has already been merged into the
    // store.
    runs = std::move(content.Runs);
    return TLoad::Loaded;
}

std::string TExportStateFile::SetAside(const std::string& path)
{
    return SetFileAside(path, OwnFileAsideSuffix);
}

TSaveOutcome TExportStateFile::Write(const TDaten& daten, const std::vector<TUnsettledRun>& runs,
                                     const std::string& path)
{
    // The whole text is formatted on the calling thread before it is handed to the atomic save.
    return SaveOwnFileAtomically(path, Format(daten, runs));
}
