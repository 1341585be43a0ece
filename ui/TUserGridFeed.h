#pragma once

#include "LocalTime.h"
#include "TUserGridModel.h"
#include "UserRows.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TDaten;

// The user stage of the display tick for one grid, at a cost that follows what changed
// rather than the number of users. After rows went or moved, the hide lists or the
// "online only" choice changed, or the last pass failed, it builds every row as
// BuildUserRows does and has the grid take them all. Otherwise it looks at each user only as far as
// its change mark, its flow stamp and its online status (as the online rule wrote it),
// rebuilds and places again just the rows whose mark, colour band or online status moved, and adds the users appended
// to the store since. A known user who comes into the grid or leaves it ("online
// only") sends the tick the full way, as does any fault, so what the grid shows is
// always what a full pass gives.
//
// The same in parts (Begin, then Step until it is true), so that with a quarter million
// users no part holds the counting thread long: the users are looked at a run at a time
// and the grid takes what changed in one last step. What is counted between two steps
// shows at the next tick. Rows that went or moved, changed hide lists or another full
// pass of the grid between two steps send the tick the full way in its next step.
class TUserGridFeed {
public:
    using TClock = std::chrono::steady_clock;
    TUserRowsOutcome Show(const TDaten& daten, const TLocalTime& now, bool onlineOnly, TUserGridModel& model);

    void Begin(const TLocalTime& now, bool onlineOnly);
    // The next part, until `until` (the step that places the changed rows runs whole);
    // true once the grid shows the tick. A step raises nothing: a fault sends the tick
    // the full way, which reports it in its outcome.
    bool Step(const TDaten& daten, TUserGridModel& model, TClock::time_point until);
    TUserRowsOutcome Outcome() const { return Result; }
    // A pass under way is given up (a whole tick takes its place).
    void Cancel();

private:
    static constexpr std::uint32_t NotShown = ~std::uint32_t{0};
    // A stamp's text as last read and its value: stamps are read on every tick (their
    // age changes with time), and reading a real from text is dear.
    struct TStamp {
        double Value = 0;
        std::uint8_t Size = 0xFF;  // none kept
        char Text[23] = {};
    };
    struct TSeen {
        TStamp LastTime;
        std::uint32_t Mark = 0;
        std::uint32_t Fresh = NotShown;  // its place among the rows of the last full pass
        int Band = 0;
        bool Online = false;
        bool Hidden = false;
    };
    struct TChange {
        std::size_t User = 0;
        int Band = 0;
        bool Online = false;
        // Where its new row was written.
        std::size_t Written = 0;
        // The row's mark when its row was written: a write between two steps shows next tick.
        std::uint32_t Mark = 0;
    };

    static double ReadStamp(const std::string& text, TStamp& seen);
    bool Follows(const TDaten& daten, bool onlineOnly, const TUserGridModel& model) const;
    // The pass between full ones, in two parts: the users from Next on until `until`
    // (Failed when the tick must go the full way), then the grid's rows (false when the
    // tick must go the full way).
    void Look(const TDaten& daten, TClock::time_point until);
    bool Place(TUserGridModel& model, TClock::time_point until);
    bool Prepare(const TDaten& daten, const TUserGridModel& model);
    void Full(const TDaten& daten, TUserGridModel& model);
    // After a complete full pass: notes what it showed.
    bool Prime(const TDaten& daten, const TLocalTime& now, bool onlineOnly, const TUserGridModel& model,
               std::size_t shown);

    std::vector<TSeen> Seen;
    bool Valid = false;
    const TUserGridModel* Model = nullptr;
    std::uint64_t Layout = 0;
    std::uint64_t Replacements = 0;
    bool OnlineOnly = false;
    std::vector<std::string> HideSubnets;
    std::vector<std::string> HideIPs;
    std::size_t Shown = 0;
    // Scratch space kept from tick to tick. The rows are written by the full pass and
    // by the pass between full ones, never both in one tick; the grid swaps its old
    // rows into them.
    std::vector<TChange> Changes;
    enum class TPhase { Idle, Start, Look, Place };
    TPhase Phase = TPhase::Idle;
    TLocalTime Now;
    bool PassOnlineOnly = false;
    std::size_t Known = 0;
    std::size_t Count = 0;
    std::size_t Next = 0;
    std::size_t Filled = 0;
    // Changes placed in the grid so far, new users among them (they join it at the end).
    std::size_t Placed = 0;
    std::size_t PlacedNew = 0;
    std::uint64_t PlaceOrder = 0;
    bool Failed = false;
    TUserRowsOutcome Result;
    std::vector<TUserGridRow> Scratch;
    std::vector<std::size_t> GridRow;
};
