#pragma once

#include "BillingPeriod.h"
#include "THistoryPeriodReader.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct TDeviceListRow;

// A device row's octets (upload + download) today and in the current billing period.
struct TDeviceUse {
    std::int64_t Today = 0, Month = 0;
};

// When a device list was taken: the day, the billing period that holds it, and how many
// history writes the store's thread had seen by then.
struct TUseMoment {
    std::int64_t Day = 0;
    TBillingPeriod Period;
    std::uint64_t HistoryWrites = 0;
};

// The part of each row's use that the history file holds: what it booked per address
// and MAC today and in the period, and the row's totals its last write saw (the marks).
// A row's use is that plus what the row counted beyond its mark, as the volume limits
// count it per MAC. The history is read on the calling thread (never the store's: the
// counting waits for it), once for every device in one grouped read, and again only
// after a history write or when the day or the period has changed: a site of 65,000
// devices pays one read every few minutes, not one per request. Requests on several
// threads share it: a read and the use worked out from it are taken under one lock.
class THistoryUse {
public:
    // Empty: the history is off, and nothing is known.
    explicit THistoryUse(QString historyPath) : Path(std::move(historyPath)) {}

    // Reads the history again when it wrote since the last read, or the day or the
    // period is another; true when it read. Rows taken before a read may be older than
    // the marks it read (a write in between): take them again after it.
    bool Refresh(const TUseMoment& at);
    // Per row in the rows' order, from the last read; nothing when the history is off or
    // could not be read.
    std::optional<std::vector<TDeviceUse>> UseOf(const std::vector<TDeviceListRow>& rows) const;
    std::optional<TDeviceUse> UseOf(const TDeviceListRow& row) const;

    // Reads of the file so far (tests).
    std::uint64_t Reads() const;
    // Why the last read failed; empty when it did not.
    QString Error() const;

private:
    // What the history holds of one address and MAC.
    struct TEntry {
        THistoryPeriodReader::TBooked Booked;
        std::optional<std::int64_t> Mark;
    };
    // Address and MAC, looked up without copying a row's texts.
    struct TKeyView {
        std::string_view IP, MAC;
    };
    struct TKeyHash {
        using is_transparent = void;
        std::size_t operator()(const TKeyView& key) const;
        std::size_t operator()(const THistoryPeriodReader::TAddressKey& key) const { return (*this)(View(key)); }
    };
    struct TKeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return View(a).IP == View(b).IP && View(a).MAC == View(b).MAC;
        }
    };
    static TKeyView View(const TKeyView& key) { return key; }
    static TKeyView View(const THistoryPeriodReader::TAddressKey& key) { return {key.first, key.second}; }

    TDeviceUse Of(const TDeviceListRow& row) const;

    const QString Path;
    mutable std::mutex Mutex;
    std::optional<TUseMoment> ReadAt;  // none: nothing read, or the last read failed
    // The bookings under the texts the traffic tables hold, the marks under the store's
    // bytes: the same key for every address and MAC that is valid UTF-8.
    std::unordered_map<THistoryPeriodReader::TAddressKey, TEntry, TKeyHash, TKeyEqual> Entries;
    std::uint64_t ReadCount = 0;
    QString LastError;
};
