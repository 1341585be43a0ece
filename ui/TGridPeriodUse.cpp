/*
 * Keeps a read of the history's period use running in the background and hands each finished read
 * to the grid's row lookups. Update checks the pending future without blocking and takes a
 * finished read if it answers. It starts a new read on its own thread only when none is pending
 * and the day, the period or the history write count differs from the last request. SetPath waits
 * for any read under way, then forgets the current read and the last request, so MonthOf answers
 * none until a read of the new file comes in.
 */
#include "TGridPeriodUse.h"

#include <chrono>

TGridPeriodUse::~TGridPeriodUse()
{
    // The read holds no pointer to the grid; waiting only ends its file connection in order.
    if (Pending.valid())
        Pending.wait();
}

void TGridPeriodUse::SetPath(const QString& path)
{
    if (path == HistoryPath)
        return;
    // Waiting first keeps a read of the old file from being taken as the new file's figures.
    WaitForRead();
    HistoryPath = path;
    Current.reset();
    Asked.reset();
}

bool TGridPeriodUse::TakeFinishedRead(bool wait)
{
    if (!Pending.valid())
        return false;
    if (!wait && Pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    std::shared_ptr<THistoryUse> read = Pending.get();
    // A read that failed is tried again at the next tick; until then the last good one
    // stands.
    if (!read->UseOf(TDeviceListRow{})) {
        Asked.reset();
        return false;
    }
    Current = std::move(read);
    return true;
}

bool TGridPeriodUse::Update(std::int64_t day, const TBillingPeriod& period)
{
    if (HistoryPath.isEmpty())
        return false;
    const bool taken = TakeFinishedRead(false);
    const TUseMoment at{day, period, Writes};
    // Same day, period and write count as the last request: nothing new to read, so no thread is
    // started.
    const bool same = Asked && Asked->Day == at.Day && Asked->Period == at.Period && Asked->HistoryWrites == Writes;
    if (!Pending.valid() && !same) {
        Asked = at;
        ++ReadCount;
        Pending = std::async(std::launch::async, [path = HistoryPath, at] {
            auto read = std::make_shared<THistoryUse>(path);
            read->Refresh(at);
            return read;
        });
    }
    return taken;
}

void TGridPeriodUse::WaitForRead()
{
    TakeFinishedRead(true);
}

std::optional<std::int64_t> TGridPeriodUse::MonthOf(const std::string& ip, const std::string& mac, std::int64_t upload,
                                                    std::int64_t download)
{
    if (!Current)
        return std::nullopt;
    Scratch.IP = ip;
    Scratch.MAC = mac;
    Scratch.Upload = upload;
    Scratch.Download = download;
    const auto use = Current->UseOf(Scratch);
    if (!use)
        return std::nullopt;
    return use->Month;
}
