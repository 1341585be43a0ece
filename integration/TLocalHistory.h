#pragma once

#include "HistorySnapshot.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class THistoryStore;

// The local history "vexal-history.sqlite": snapshots taken on the thread that owns the
// store are written on a worker thread of its own, one transaction each, in the order
// they were recorded; older rows are rolled up after each write. What went wrong (a
// damaged file set aside, a write that failed) comes back as Message on the thread that
// created this object; a failed write loses nothing, the next one takes its octets.
//
// The work waiting for the worker is two writes at most, the hour that ended and the
// current one: whatever is recorded or departs while they wait joins its hour's (the
// newer table replaces the older, departed rows add up per device), so a flood of
// replacements costs a sum per device, never a queue of tables.
//
// A write never spans the start of an hour (and so of a day or a billing period): the
// owner records a table as soon as an hour has ended (HourEnded), and that table, with
// what departed before it, is stamped with the last second of the hour it closes, since
// what it carries was counted then. Work of the new hour is never joined to it.
class TLocalHistory : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DefaultFileName = "vexal-history.sqlite";
    static constexpr int WriteIntervalMs = 5 * 60 * 1000;
    // Departed devices waiting for a write are written by themselves from this many on;
    // from four times as many the thread that departs them waits for the file.
    static constexpr std::size_t DepartedWriteAt = 4096;
    static constexpr std::size_t DepartedWaitAt = 4 * DepartedWriteAt;

    // Rows older than this many days are rolled up to hours, then to days; taken into
    // each snapshot recorded afterwards.
    int HourlyAfterDays = 90;
    int DailyAfterDays = 365;

    // Opens (or creates) the file on the worker thread.
    explicit TLocalHistory(const QString& path = QString::fromUtf8(DefaultFileName), QObject* parent = nullptr);
    // Writes what is waiting, then closes the file.
    ~TLocalHistory() override;

    // Queues a write of the whole table. Call it every WriteIntervalMs and once more
    // before the program ends.
    void Record(THistorySnapshot snapshot);
    // A row's totals leave the table (TDaten::TotalsLeaving): booked with the next write,
    // summed with earlier departures of the same device. Costs the one device.
    void Depart(THistoryDevice device, const TLocalTime& at);
    // Remembers MACs as seen (the new-device alert), on the worker, after what is queued.
    void RememberMacs(std::vector<std::string> macs, const TLocalTime& at);
    // Blocks until everything recorded or departed so far is in the file (tests, the
    // history window, shut-down).
    void WaitForWrites();
    // Departed devices waiting for a write (tests, benchmarks).
    std::size_t DepartedWaiting();
    // An hour began since the last table was recorded: record one now, so that the
    // traffic of the hour that ended is written as its own.
    bool HourEnded(const TLocalTime& now) const;

    QString Path() const { return FilePath; }

signals:
    void Message(const QString& text);
    // After each write: how many traffic rows it added, and when the totals were taken
    // that the file's marks now hold (the last table written): the use of a period
    // counts what came beyond the marks only once they were taken within it.
    void Written(int rows, const TLocalTime& marksTaken);

private:
    using TKey = std::pair<std::string, std::string>;
    using TDeparted = std::map<TKey, THistoryDevice>;
    struct TPendingWrite {
        TDeparted Before;                       // departed before Table was taken
        std::optional<THistorySnapshot> Table;  // the newest table recorded
        TDeparted After;                        // departed after it
        std::optional<TLocalTime> At;           // what its rows are stamped with
        std::int64_t Hour = 0;                  // the hour of At (HourOf)
        TLocalTime TableTaken;                  // when Table was taken (its At is the stamp)
        int HourlyAfterDays = 90, DailyAfterDays = 365;
        bool Empty() const { return Before.empty() && !Table && After.empty(); }
    };
    // Hours counted through, so that the next one is one more (the local clock's hour of
    // the day: the hour the clock shows twice in autumn is one hour here).
    static std::int64_t HourOf(const TLocalTime& time);
    // What a table or departure taken at `at` is stamped with: its own time, or the last
    // second of the hour the last table was taken in, when that hour has ended since (the
    // table that closes it, and what departed before it, was counted in it).
    TLocalTime StampOf(const TLocalTime& at) const;
    // The waiting write that work stamped `at` joins (under Lock): a write of another hour
    // waits apart, unless one waits already (a worker more than an hour behind).
    TPendingWrite& Gathering(const TLocalTime& at);
    // Adds the later of two waiting writes to the earlier.
    static void Join(TPendingWrite& into, TPendingWrite later);
    // Hands the waiting writes to the worker (under Lock).
    void Post();
    void WriteWaiting();
    void WritePending(TPendingWrite work);
    // One write on the worker; departed rows of a failed one wait for the next.
    void Write(THistorySnapshot& snapshot, const std::optional<TLocalTime>& tableTaken);
    void Tell(const QString& text);

    QString FilePath;
    QThread Worker;
    QObject* WorkerContext = nullptr;
    THistoryStore* Store = nullptr;  // lives and dies on the worker thread
    std::mutex Lock;
    TPendingWrite Pending;           // under Lock
    // A write of an hour that has ended, waiting for the worker (under Lock).
    std::optional<TPendingWrite> Closed;
    bool Posted = false;             // a write of the waiting work is queued (under Lock)
    bool WriteFailed = false;        // the last write failed (under Lock)
    bool Began = false;              // the first table was recorded (owner's thread)
    std::int64_t LastTableHour = 0;  // the hour the last table was taken in (owner's thread)
    TLocalTime MarksTaken;           // when the last table written was taken (worker)
};
