#pragma once

#include "TIpAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

class TDaten;

// A copy of the user columns that the readers on other threads need (the state file,
// /metrics, the web device list), kept on the store's thread and brought up to date in
// bounded steps: a row is copied again only when its mark moved (every write of its
// counters or of a shown column moves it), and the whole table only when the rows went
// or changed places (UserLayout). The stamp, the online status and the IPv6 addresses
// are written without a mark, so a step compares them in place. Between two steps the
// store may change: a row copied in an earlier step of the same refresh then holds what
// it held when it was copied, and the next refresh takes the change. While a reader on
// another thread uses the copy, its owner makes no step.
class TUserMirror {
public:
    struct TRow {
        std::string IP, MAC, LastTime, Name, Device;
        // The totals as numbers, valid when Numbers; a total that is no plain number keeps
        // its text (Kept) as the state file writes it.
        std::int64_t DL = 0, UL = 0;
        std::string DLText, ULText;
        bool Kept = false;
        bool Numbers = false;
        bool Online = false;  // UserStatus "1"
        std::vector<TIpAddress> IPv6;
        std::uint32_t Mark = 0;
        bool Copied = false;

        std::string DLForm() const;
        std::string ULForm() const;
    };

    // What a step of a refresh on the store's thread is given (a row begun is finished):
    // the counting waits no longer than that for it.
    static constexpr std::chrono::microseconds StepTime{3000};

    // One step of a refresh: at most maxRows rows, and no row started after maxTime. A
    // refresh under way goes on where it stopped (from the start, should the rows have
    // moved); none under way, a new one starts. True when every row of the store is in
    // the copy.
    bool Step(const TDaten& daten, std::size_t maxRows = std::numeric_limits<std::size_t>::max(),
              std::chrono::nanoseconds maxTime = std::chrono::nanoseconds::max());
    // A whole refresh at once.
    void Refresh(const TDaten& daten);
    // A refresh under way: Step goes on with it.
    bool Refreshing() const { return Passing; }
    // Drops the refresh under way: the next step starts one from the first row (rows it
    // had copied are compared again; a copy of rows that moved is made whole again).
    void Restart() { Passing = false; }
    // Valid after a step returned true, until the next step.
    const std::deque<TRow>& Rows() const { return Table; }

private:
    void Copy(const TDaten& daten, std::size_t row, TRow& into);
    void Compare(const TDaten& daten, std::size_t row, TRow& into);

    // Grown and shrunk a row at a time within the steps, never moved: a table of a
    // quarter of a million rows made or dropped at once would be a step of tens of ms.
    std::deque<TRow> Table;
    // The store's layout the copy was last complete for; none before the first.
    std::uint64_t Layout = 0;
    bool Valid = false;
    // The refresh under way: its layout, whether it copies every row, the next row.
    bool Passing = false;
    bool Full = false;
    std::uint64_t PassLayout = 0;
    std::size_t Next = 0;
};
