#include "THistoryReport.h"

#include "HistoryTables.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <iterator>

namespace {
bool WholeOctets(const QVariant& value)
{
    return value.typeId() == QMetaType::LongLong;
}
}

THistoryReport::THistoryReport(const QString& path) : FilePath(path), Connection("report")
{
    QSqlDatabase db = Connection.Database();
    if (!QFileInfo(path).isFile()) {
        // The folder in full: a report started elsewhere than the collector's folder
        // is the usual cause, and the bare file name would not show it.
        const QFileInfo file(path);
        LastError = QStringLiteral("Verlauf-Datei %1 nicht gefunden im Ordner %2")
                        .arg(file.fileName(), QDir::cleanPath(file.absolutePath()));
        return;
    }
    if (QFileInfo::exists(path + QStringLiteral("-wal"))) {
        // A collector has the file open (or ended without closing it): its write-ahead
        // log holds rows too and is read with the file, sharing its -shm.
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        // Nobody has it open, so every row is in the file itself. Read as immutable:
        // otherwise SQLite would create a -wal and -shm beside it and leave them there,
        // owned by whoever ran the report, and could not read from a folder it may
        // not write to.
        QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        url.setQuery(QStringLiteral("mode=ro&immutable=1"));
        db.setDatabaseName(url.toString(QUrl::FullyEncoded));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    }
    if (!db.open())
        Fail(db.lastError());
}

QString THistoryReport::FirstDay()
{
    QSqlDatabase db = Connection.Database();
    if (!LastError.isEmpty())
        return {};
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MIN(datum) FROM (%1)")
                        .arg(AllTrafficRows(QStringLiteral("datum"), QStringLiteral("1"))))
        || !query.next()) {
        Fail(query.lastError());
        return {};
    }
    return query.value(0).toString();
}

void THistoryReport::Fail(const QSqlError& error)
{
    LastError = QStringLiteral("Verlauf-Datei %1: %2").arg(FilePath, error.text());
}

std::vector<THistoryReportRow> THistoryReport::Days(const QString& from, const QString& to)
{
    return Rows(false, from, to);
}

std::vector<THistoryReportRow> THistoryReport::Summed(const QString& from, const QString& to)
{
    return Rows(true, from, to);
}

std::vector<THistoryReportRow> THistoryReport::Rows(bool summed, const QString& from, const QString& to)
{
    std::vector<THistoryReportRow> rows;
    if (!LastError.isEmpty())
        return rows;
    QSqlDatabase db = Connection.Database();
    const QString key = summed ? QStringLiteral("ip, mac") : QStringLiteral("datum, ip, mac");
    const QString statement =
        QStringLiteral("SELECT MIN(datum), MAX(datum), ip, mac, SUM(uloktets), SUM(dloktets) FROM (%1)"
                       " GROUP BY %2 ORDER BY %2")
            .arg(AllTrafficRows(QStringLiteral("datum, ip, mac, uloktets, dloktets"),
                                QStringLiteral("datum >= ? AND datum <= ?")),
                 key);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        Fail(query.lastError());
        return rows;
    }
    for (std::size_t table = 0; table < std::size(TrafficTables); ++table) {
        query.addBindValue(from);
        query.addBindValue(to);
    }
    if (!query.exec()) {
        FailReading(query.lastError());
        return rows;
    }
    while (query.next()) {
        // SQLite sums whole numbers exactly and stops with an error beyond 64 bits; a
        // value that is no whole number (not written by this program) would make the sum
        // a real and lose octets, so it ends the report as well.
        const QVariant ul = query.value(4), dl = query.value(5);
        if (!WholeOctets(ul) || !WholeOctets(dl)) {
            LastError = QStringLiteral("Verlauf-Datei %1: Oktette von %2 (%3) sind keine ganze Zahl")
                            .arg(FilePath, query.value(2).toString(), query.value(3).toString());
            rows.clear();
            return rows;
        }
        THistoryReportRow row{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                              query.value(3).toString(), ul.toLongLong(),           dl.toLongLong()};
        if (summed) {
            // The period asked for, not the days the device happened to have traffic.
            row.From = from;
            row.To = to;
        }
        rows.push_back(std::move(row));
    }
    // The rows are computed while they are read: an error here (a sum beyond 64 bits, a
    // damaged page) ends the report, which must not look complete with what came before.
    if (query.lastError().isValid()) {
        FailReading(query.lastError());
        rows.clear();
    }
    return rows;
}

void THistoryReport::FailReading(const QSqlError& error)
{
    if (error.databaseText().contains(QStringLiteral("integer overflow")))
        LastError = QStringLiteral("Verlauf-Datei %1: Summe der Oktette übersteigt 64 Bit (Überlauf)")
                        .arg(FilePath);
    else
        Fail(error);
}
