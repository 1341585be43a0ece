#pragma once

#include "BillingPeriod.h"
#include "DeviceList.h"
#include "DeviceUse.h"

#include <QString>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

// Each shown device's use in the current billing period for the user grid's "Monat":
// what the history booked plus what the row counted beyond the history's marks, worked
// out by THistoryUse as the web page's device list does, so both show the same figure.
// The history file is read again only after a history write, or when the day or the
// period turned. The grid's tick runs on the store's thread, and one grouped read over
// tens of thousands of devices would hold up the counting: the read runs on a thread of
// its own, into a THistoryUse of its own, and the grid goes on with the last read until
// the next is in (a read and the marks it holds always belong together, so the figures
// are right either way).
class TGridPeriodUse {
public:
    TGridPeriodUse() = default;
    ~TGridPeriodUse();
    TGridPeriodUse(const TGridPeriodUse&) = delete;
    TGridPeriodUse& operator=(const TGridPeriodUse&) = delete;

    // The history file; empty while the history is off, when nothing is known.
    void SetPath(const QString& path);
    const QString& Path() const { return HistoryPath; }
    // The history wrote: the next Update reads it again.
    void HistoryWritten() { ++Writes; }
    // Takes a read that has ended, and starts one when the history wrote since the last,
    // or the day or the period is another; true when a new read was taken.
    bool Update(std::int64_t day, const TBillingPeriod& period);
    // Waits for a read under way (tests, and a dialog that must show the figure now).
    void WaitForRead();

    // The device row's use in the period from the last read; none without one.
    std::optional<std::int64_t> MonthOf(const std::string& ip, const std::string& mac, std::int64_t upload,
                                        std::int64_t download);
    // Reads started so far (tests).
    std::uint64_t Reads() const { return ReadCount; }

private:
    bool TakeFinishedRead(bool wait);

    QString HistoryPath;
    std::uint64_t Writes = 0;
    std::uint64_t ReadCount = 0;
    // The read the grid works with, and the moment it was taken for.
    std::shared_ptr<THistoryUse> Current;
    // The moment of the read under way, or of the last one started.
    std::optional<TUseMoment> Asked;
    std::future<std::shared_ptr<THistoryUse>> Pending;
    // Reused for every row: no copy of the row's texts per tick beyond these two.
    TDeviceListRow Scratch;
};
