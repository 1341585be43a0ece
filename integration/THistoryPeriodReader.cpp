/*
 * Reads the history SQLite file over a read-only connection of its own, opened in the constructor,
 * for a billing period's use per device, per-address sums and the MACs seen so far. Each reader
 * returns an empty result as success when the database is not open and opening reported no error,
 * or when the file lacks the table it needs. PeriodUse and AddressUse run inside one read
 * transaction: grouped sums over the traffic tables, then every row of history_marks. Any SQL
 * error, or a value AddOctets refuses, sets LastError, empties both outputs and returns false.
 */
#include "THistoryPeriodReader.h"

#include "HistoryTables.h"
#include "StoreText.h"
#include "THistoryStore.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>

namespace {
// Copies the bytes with their explicit size, so embedded zero bytes survive. It is used for
// columns that hold the store's bytes rather than text.
std::string FromBytes(const QVariant& value)
{
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Reported when AddOctets failed but the query itself has no error to report.
QString OverflowText()
{
    return QStringLiteral("Oktette keine ganze Zahl oder Summe über 64 Bit");
}

// Adds a row's up- and download to a sum; false for a value that is no whole number or
// a sum beyond 64 bits, which no real traffic reaches: better said than a wrong limit.
bool AddOctets(std::int64_t& sum, const QVariant& ul, const QVariant& dl)
{
    // Only integer values pass; a real or a text stored in the column fails. Example: sum 10, ul
    // 5, dl 7 gives 22 and true. If the first addition overflows, the second is skipped.
    if (ul.typeId() != QMetaType::LongLong || dl.typeId() != QMetaType::LongLong)
        return false;
    return !__builtin_add_overflow(sum, ul.toLongLong(), &sum) && !__builtin_add_overflow(sum, dl.toLongLong(), &sum);
}

// A query that fails counts as no table, like a count of zero.
bool HasTable(QSqlDatabase& db, const QString& name)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(name);
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}
}

THistoryPeriodReader::THistoryPeriodReader(const QString& path) : Connection("period")
{
    QSqlDatabase db = Connection.Database();
    db.setDatabaseName(path);
    // The busy timeout of 2000 ms waits out a writer's lock instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    // A file not there yet is an empty history, not something to create here.
    if (QFile::exists(path) && !db.open())
        LastError = db.lastError().text();
}

bool THistoryPeriodReader::PeriodUse(const std::set<std::string>& macs, std::int64_t firstDay, std::int64_t lastDay,
                                     std::map<std::string, THistoryPeriodUse>& use)
{
    use.clear();
    QSqlDatabase db = Connection.Database();
    // LastError is empty only when the file did not exist, so a missing file reads as an empty
    // history and a failed open as false.
    if (!db.isOpen())
        return LastError.isEmpty();
    // A file without the marks table reads as empty, with no transaction begun.
    if (!HasTable(db, QStringLiteral("history_marks")))
        return true;
    // One read transaction: the bookings and the marks of the same write.
    if (!db.transaction()) {
        LastError = db.lastError().text();
        return false;
    }
    bool ok = true;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Up- and download are summed apart and added here: SQLite turns an integer sum
        // of one row beyond 64 bits into a real without a word, but stops SUM with an error.
        const QString part =
            QStringLiteral("SELECT mac, uloktets, dloktets FROM %1 WHERE datum BETWEEN ? AND ?");
        // Each of the three parts has two placeholders. The loop below binds first and last once
        // per part, in the order the parts appear.
        ok = query.prepare(
            QStringLiteral("SELECT mac, SUM(uloktets), SUM(dloktets) FROM (%1 UNION ALL %2 UNION ALL %3) GROUP BY mac")
                .arg(part.arg(QStringLiteral("traffic")), part.arg(QStringLiteral("traffic_hourly")),
                     part.arg(QStringLiteral("traffic_daily"))));
        // BETWEEN includes both days, so firstDay equal to lastDay reads a single day.
        const QString first = HistoryDateText(firstDay);
        const QString last = HistoryDateText(lastDay);
        for (int i = 0; i < 3; ++i) {
            query.addBindValue(first);
            query.addBindValue(last);
        }
        // The traffic table keeps the MAC as text; the limits know it as the store's bytes.
        std::map<QString, std::string> byText;
        // The query yields MACs as text, so each store MAC is keyed by its text form to find its
        // way back. Rows of MACs not asked for are skipped.
        for (const std::string& mac : macs)
            byText[FromStoreText(mac)] = mac;
        if (ok && (ok = query.exec()))
            while (ok && query.next())
                if (const auto found = byText.find(query.value(0).toString()); found != byText.end())
                    ok = AddOctets(use[found->second].Booked, query.value(1), query.value(2));
        // A row that could not be computed ends the loop like the last one: only the
        // error tells the two apart.
        if (ok && query.lastError().isValid())
            ok = false;
        if (!ok)
            LastError = query.lastError().isValid() ? query.lastError().text() : OverflowText();
    }
    if (ok) {
        QSqlQuery marks(db);
        marks.setForwardOnly(true);
        // Marks hold the store's bytes, so they are matched against macs directly, without
        // conversion to text.
        if ((ok = marks.exec(QStringLiteral("SELECT ip, mac, uloktets, dloktets FROM history_marks"))))
            while (ok && marks.next())
                if (std::string mac = FromBytes(marks.value(1)); macs.count(mac) > 0) {
                    std::int64_t total = 0;
                    ok = AddOctets(total, marks.value(2), marks.value(3));
                    // The entry is stored even when AddOctets failed; the map is cleared below in
                    // that case.
                    use[mac].Marks[FromBytes(marks.value(0))] = total;
                }
        if (ok && marks.lastError().isValid())
            ok = false;
        if (!ok)
            LastError = marks.lastError().isValid() ? marks.lastError().text() : OverflowText();
    }
    if (!ok)
        use.clear();
    // Ends the read transaction; nothing was written, so its result is not checked.
    db.commit();
    return ok;
}

bool THistoryPeriodReader::AddressUse(std::int64_t firstDay, std::int64_t lastDay, std::int64_t today,
                                      std::map<TAddressKey, TBooked>& booked,
                                      std::map<TAddressKey, std::int64_t>& marks)
{
    booked.clear();
    marks.clear();
    QSqlDatabase db = Connection.Database();
    if (!db.isOpen())
        return LastError.isEmpty();
    if (!HasTable(db, QStringLiteral("history_marks")))
        return true;
    if (!db.transaction()) {
        LastError = db.lastError().text();
        return false;
    }
    bool ok = true;
    {
        // Summed per column and added here, as in PeriodUse: an overflow is an error,
        // never a real number.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // Today's octets come from the same grouped read through CASE. Example: 100 octets on
        // today and 50 the day before give Today 100 and Period 150.
        ok = query.prepare(
            QStringLiteral("SELECT ip, mac, SUM(CASE WHEN datum = ? THEN uloktets ELSE 0 END), "
                           "SUM(CASE WHEN datum = ? THEN dloktets ELSE 0 END), SUM(uloktets), SUM(dloktets) "
                           "FROM (%1) GROUP BY ip, mac")
                .arg(AllTrafficRows(QStringLiteral("ip, mac, datum, uloktets, dloktets"),
                                    QStringLiteral("datum BETWEEN ? AND ?"))));
        // The two CASE placeholders come first, before the WHERE placeholders of the parts.
        query.addBindValue(HistoryDateText(today));
        query.addBindValue(HistoryDateText(today));
        // Two dates per entry of TrafficTables, matching the one part per table that
        // AllTrafficRows is bound for here.
        for (std::size_t table = 0; table < std::size(TrafficTables); ++table) {
            query.addBindValue(HistoryDateText(firstDay));
            query.addBindValue(HistoryDateText(lastDay));
        }
        if (ok && (ok = query.exec()))
            while (ok && query.next()) {
                TBooked& sums =
                    booked[{query.value(0).toString().toStdString(), query.value(1).toString().toStdString()}];
                ok = AddOctets(sums.Today, query.value(2), query.value(3))
                     && AddOctets(sums.Period, query.value(4), query.value(5));
            }
        if (ok && query.lastError().isValid())
            ok = false;
        if (!ok)
            LastError = query.lastError().isValid() ? query.lastError().text() : OverflowText();
    }
    if (ok) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if ((ok = query.exec(QStringLiteral("SELECT ip, mac, uloktets, dloktets FROM history_marks"))))
            while (ok && query.next()) {
                std::int64_t total = 0;
                ok = AddOctets(total, query.value(2), query.value(3));
                // Every mark is kept, for every device, keyed by the stored bytes of address and
                // MAC.
                marks[{FromBytes(query.value(0)), FromBytes(query.value(1))}] = total;
            }
        if (ok && query.lastError().isValid())
            ok = false;
        if (!ok)
            LastError = query.lastError().isValid() ? query.lastError().text() : OverflowText();
    }
    if (!ok) {
        booked.clear();
        marks.clear();
    }
    db.commit();
    return ok;
}

// Adds to macs without clearing it first; on a read error the set may already hold some rows.
bool THistoryPeriodReader::KnownMacs(std::set<std::string>& macs)
{
    QSqlDatabase db = Connection.Database();
    if (!db.isOpen())
        return LastError.isEmpty();
    if (!HasTable(db, QStringLiteral("known_macs")))
        return true;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT mac FROM known_macs"))) {
        LastError = query.lastError().text();
        return false;
    }
    while (query.next())
        macs.insert(FromBytes(query.value(0)));
    if (query.lastError().isValid()) {
        LastError = query.lastError().text();
        return false;
    }
    return true;
}
