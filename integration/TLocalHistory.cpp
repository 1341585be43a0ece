#include "TLocalHistory.h"

#include "THistoryStore.h"

#include <QAtomicInteger>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {
QString NextConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("vexal-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

void AddDeparted(std::map<std::pair<std::string, std::string>, THistoryDevice>& into, THistoryDevice device)
{
    auto [entry, added] = into.try_emplace({device.IP, device.MAC}, device);
    if (added)
        return;
    // Each departure of the device was a row of its own, begun from 0 after the one
    // before: together they are one departure with the totals summed.
    THistoryDevice& sum = entry->second;
    if (__builtin_add_overflow(sum.UL, device.UL, &sum.UL))
        sum.UL = INT64_MAX;
    if (__builtin_add_overflow(sum.DL, device.DL, &sum.DL))
        sum.DL = INT64_MAX;
    sum.Device = std::move(device.Device);
}
}

TLocalHistory::TLocalHistory(const QString& path, QObject* parent) : QObject(parent), FilePath(path)
{
    Worker.setObjectName(QStringLiteral("LocalHistory"));
    WorkerContext = new QObject;
    WorkerContext->moveToThread(&Worker);
    connect(&Worker, &QThread::finished, WorkerContext, &QObject::deleteLater);
    Worker.start();
    const QString connection = NextConnectionName();
    QPointer<TLocalHistory> self(this);
    QMetaObject::invokeMethod(WorkerContext, [this, self, connection] {
        // Created here so that its connection belongs to the worker thread.
        Store = new THistoryStore(FilePath, connection);
        const THistoryOutcome opened = Store->Open();
        if (!opened.Message.isEmpty() && self)
            Tell(opened.Message);
    });
}

TLocalHistory::~TLocalHistory()
{
    {
        const std::lock_guard lock(Lock);
        if ((!Pending.Empty() || Closed) && !Posted)
            Post();
    }
    QMetaObject::invokeMethod(
        WorkerContext,
        [this] {
            delete Store;
            Store = nullptr;
        },
        Qt::BlockingQueuedConnection);
    Worker.quit();
    Worker.wait();
}

namespace {
constexpr std::int32_t MsPerHour = 3'600'000;

bool IsAfter(const TLocalTime& a, const TLocalTime& b)
{
    return a.Day > b.Day || (a.Day == b.Day && a.MsOfDay > b.MsOfDay);
}
}

std::int64_t TLocalHistory::HourOf(const TLocalTime& time)
{
    return time.Day * 24 + time.MsOfDay / MsPerHour;
}

bool TLocalHistory::HourEnded(const TLocalTime& now) const
{
    return Began && HourOf(now) > LastTableHour;
}

TLocalTime TLocalHistory::StampOf(const TLocalTime& at) const
{
    if (!HourEnded(at))
        return at;
    TLocalTime last;
    last.Day = LastTableHour / 24;
    last.MsOfDay = static_cast<std::int32_t>(LastTableHour % 24) * MsPerHour + MsPerHour - 1000;
    return last;
}

TLocalHistory::TPendingWrite& TLocalHistory::Gathering(const TLocalTime& at)
{
    if (!Pending.Empty() && Pending.Hour != HourOf(at)) {
        // The hour of the waiting write has ended: it is written as it is. A worker
        // more than an hour behind (a file that hangs) gets the hours joined rather than
        // a queue of tables.
        if (Closed)
            Join(*Closed, std::move(Pending));
        else
            Closed = std::move(Pending);
        Pending = TPendingWrite{};
        if (!Posted)
            Post();
    }
    return Pending;
}

void TLocalHistory::Join(TPendingWrite& into, TPendingWrite later)
{
    if (into.Empty()) {
        into = std::move(later);
        return;
    }
    if (later.Table) {
        // Rows that departed after the older table departed before the newer one; the
        // older table itself is out of date.
        for (auto& [key, device] : into.After)
            AddDeparted(into.Before, std::move(device));
        into.After.clear();
        for (auto& [key, device] : later.Before)
            AddDeparted(into.Before, std::move(device));
        into.Table = std::move(later.Table);
        into.TableTaken = later.TableTaken;
        into.After = std::move(later.After);
    } else {
        for (auto& [key, device] : later.Before)
            AddDeparted(into.Table ? into.After : into.Before, std::move(device));
    }
    if (later.At && (!into.At || IsAfter(*later.At, *into.At))) {
        into.At = later.At;
        into.Hour = later.Hour;
    }
    into.HourlyAfterDays = later.HourlyAfterDays;
    into.DailyAfterDays = later.DailyAfterDays;
}

void TLocalHistory::Record(THistorySnapshot snapshot)
{
    const TLocalTime taken = snapshot.At;
    if (!Began) {
        // The first table is where a new file's history begins (its totals are the
        // marks): it is written as it is, never joined by what comes after it.
        Began = true;
        LastTableHour = HourOf(taken);
        snapshot.HourlyAfterDays = HourlyAfterDays;
        snapshot.DailyAfterDays = DailyAfterDays;
        auto first = std::make_shared<THistorySnapshot>(std::move(snapshot));
        QMetaObject::invokeMethod(WorkerContext, [this, first, taken] { Write(*first, taken); });
        return;
    }
    TPendingWrite table;
    table.At = StampOf(taken);
    table.Hour = HourOf(*table.At);
    table.TableTaken = taken;
    table.HourlyAfterDays = HourlyAfterDays;
    table.DailyAfterDays = DailyAfterDays;
    snapshot.At = *table.At;
    table.Table = std::move(snapshot);
    LastTableHour = HourOf(taken);
    const std::lock_guard lock(Lock);
    Join(Gathering(*table.At), std::move(table));
    if (!Posted)
        Post();
}

void TLocalHistory::Depart(THistoryDevice device, const TLocalTime& at)
{
    if (device.UL == 0 && device.DL == 0)
        return;  // nothing to book; a mark it may have goes with the next table
    // Departed before the table that closes the hour: counted in that hour.
    const TLocalTime stamp = StampOf(at);
    std::size_t waiting = 0;
    bool failing = false;
    {
        const std::lock_guard lock(Lock);
        TPendingWrite& pending = Gathering(stamp);
        AddDeparted(pending.Table ? pending.After : pending.Before, std::move(device));
        if (!pending.At || IsAfter(stamp, *pending.At)) {
            pending.At = stamp;
            pending.Hour = HourOf(stamp);
        }
        pending.HourlyAfterDays = HourlyAfterDays;
        pending.DailyAfterDays = DailyAfterDays;
        waiting = pending.Before.size() + pending.After.size();
        if (waiting >= DepartedWriteAt && !Posted)
            Post();
        failing = WriteFailed;
    }
    // The worker cannot keep up with a slow file: the flood waits for it rather than
    // grow the sums without end. While writes fail (a locked file) waiting would only
    // stop the counting; the sums then grow by devices, not by departures.
    if (waiting >= DepartedWaitAt && !failing)
        WaitForWrites();
}

std::size_t TLocalHistory::DepartedWaiting()
{
    const std::lock_guard lock(Lock);
    std::size_t waiting = Pending.Before.size() + Pending.After.size();
    if (Closed)
        waiting += Closed->Before.size() + Closed->After.size();
    return waiting;
}

void TLocalHistory::Post()
{
    Posted = true;
    QMetaObject::invokeMethod(WorkerContext, [this] { WriteWaiting(); });
}

void TLocalHistory::WriteWaiting()
{
    std::optional<TPendingWrite> closed;
    TPendingWrite work;
    {
        const std::lock_guard lock(Lock);
        closed = std::move(Closed);
        Closed.reset();
        work = std::move(Pending);
        Pending = TPendingWrite{};
        Posted = false;
    }
    if (closed)
        WritePending(std::move(*closed));
    WritePending(std::move(work));
}

void TLocalHistory::WritePending(TPendingWrite work)
{
    if (work.Empty())
        return;
    THistorySnapshot snapshot;
    std::optional<TLocalTime> tableTaken;
    if (work.Table) {
        snapshot = std::move(*work.Table);
        tableTaken = work.TableTaken;
        // A device that departed after the table was taken is out of date in it.
        if (!work.After.empty())
            std::erase_if(snapshot.Devices,
                          [&](const THistoryDevice& device) { return work.After.contains({device.IP, device.MAC}); });
    } else {
        snapshot.WholeTable = false;
    }
    if (work.At)
        snapshot.At = *work.At;
    for (auto& [key, device] : work.After)
        AddDeparted(work.Before, std::move(device));
    snapshot.Departed.reserve(work.Before.size());
    for (auto& [key, device] : work.Before)
        snapshot.Departed.push_back(std::move(device));
    snapshot.HourlyAfterDays = work.HourlyAfterDays;
    snapshot.DailyAfterDays = work.DailyAfterDays;
    Write(snapshot, tableTaken);
}

void TLocalHistory::Write(THistorySnapshot& snapshot, const std::optional<TLocalTime>& tableTaken)
{
    const THistoryOutcome written = Store->Write(snapshot);
    if (!written.Message.isEmpty())
        Tell(written.Message);
    {
        const std::lock_guard lock(Lock);
        WriteFailed = !written.Ok;
        // A table is taken again with the next write; departed rows are not: they wait
        // for it, before anything that departed meanwhile, with the hour they had.
        if (!written.Ok && !snapshot.Departed.empty()) {
            for (THistoryDevice& device : snapshot.Departed)
                AddDeparted(Pending.Before, std::move(device));
            if (!Pending.At) {
                Pending.At = snapshot.At;
                Pending.Hour = HourOf(snapshot.At);
            }
        }
    }
    if (!written.Ok)
        return;
    if (tableTaken)
        MarksTaken = *tableTaken;
    const THistoryOutcome rolled = Store->RollUp(snapshot.At, snapshot.HourlyAfterDays, snapshot.DailyAfterDays);
    if (!rolled.Message.isEmpty())
        Tell(rolled.Message);
    const int rows = written.Rows;
    const TLocalTime marksTaken = MarksTaken;
    QPointer<TLocalHistory> self(this);
    QMetaObject::invokeMethod(this, [self, rows, marksTaken] {
        if (self)
            emit self->Written(rows, marksTaken);
    });
}

void TLocalHistory::RememberMacs(std::vector<std::string> macs, const TLocalTime& at)
{
    if (macs.empty())
        return;
    auto list = std::make_shared<std::vector<std::string>>(std::move(macs));
    QMetaObject::invokeMethod(WorkerContext, [this, list, at] {
        if (!Store)
            return;
        const THistoryOutcome outcome = Store->RememberMacs(*list, at);
        if (!outcome.Message.isEmpty())
            Tell(outcome.Message);
    });
}

void TLocalHistory::WaitForWrites()
{
    {
        const std::lock_guard lock(Lock);
        if ((!Pending.Empty() || Closed) && !Posted)
            Post();
    }
    QMetaObject::invokeMethod(WorkerContext, [] {}, Qt::BlockingQueuedConnection);
}

void TLocalHistory::Tell(const QString& text)
{
    // The worker never touches this object directly: the destructor waits for the
    // worker, and a queued call is dropped once the object is gone.
    QPointer<TLocalHistory> self(this);
    QMetaObject::invokeMethod(this, [self, text] {
        if (self)
            emit self->Message(text);
    });
}
