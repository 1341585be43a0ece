#include "TUserGridFeed.h"

#include "TDaten.h"
#include "TextForms.h"
#include "UserAges.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

double TUserGridFeed::ReadStamp(const std::string& text, TStamp& seen)
{
    const std::size_t kept = seen.Size;
    if (kept < sizeof seen.Text && kept == text.size() && std::memcmp(seen.Text, text.data(), kept) == 0)
        return seen.Value;
    const double value = StrToFloat(text);  // a damaged stamp raises its error every time
    seen.Value = value;
    if (text.size() < sizeof seen.Text) {
        std::memcpy(seen.Text, text.data(), text.size());
        seen.Size = static_cast<std::uint8_t>(text.size());
    } else {
        seen.Size = 0xFF;
    }
    return value;
}

bool TUserGridFeed::Follows(const TDaten& daten, bool onlineOnly, const TUserGridModel& model) const
{
    // Users appended since (new users) are taken on; anything else that moved rows
    // moved the layout.
    return Valid && Model == &model && model.FullReplacements() == Replacements && model.Rows().size() == Shown
           && daten.UserLayout() == Layout && daten.UserCount() >= Seen.size() && onlineOnly == OnlineOnly
           && daten.HideSubnets == HideSubnets && daten.HideIPs == HideIPs;
}

TUserRowsOutcome TUserGridFeed::Show(const TDaten& daten, const TLocalTime& now, bool onlineOnly, TUserGridModel& model)
{
    Begin(now, onlineOnly);
    while (!Step(daten, model, TClock::time_point::max())) { }
    return Result;
}

void TUserGridFeed::Begin(const TLocalTime& now, bool onlineOnly)
{
    Cancel();
    Now = now;
    PassOnlineOnly = onlineOnly;
    Phase = TPhase::Start;
}

void TUserGridFeed::Cancel()
{
    // Users appended during the pass are taken on afresh by the next one. Rows half
    // placed leave the grid to a full pass.
    if (Phase == TPhase::Look || Phase == TPhase::Place)
        Seen.resize(Known);
    if (Phase == TPhase::Place && Placed > 0)
        Valid = false;
    Phase = TPhase::Idle;
}

bool TUserGridFeed::Step(const TDaten& daten, TUserGridModel& model, TClock::time_point until)
{
    try {
        if (Phase == TPhase::Start && !Prepare(daten, model)) {
            Full(daten, model);
            return true;
        }
        if (Phase == TPhase::Look) {
            if (!Follows(daten, PassOnlineOnly, model) || !daten.UserColumnsInStep()) {
                Full(daten, model);
                return true;
            }
            Look(daten, until);
            if (Failed) {
                Full(daten, model);
                return true;
            }
            if (Next < Count)
                return false;
            Phase = TPhase::Place;
            // The grid's rows in a step of their own, unless the whole tick runs at once.
            if (until != TClock::time_point::max())
                return false;
        }
        if (Phase == TPhase::Place) {
            if (!Follows(daten, PassOnlineOnly, model) || !Place(model, until)) {
                Full(daten, model);
                return true;
            }
            if (Placed < Changes.size())
                return false;
            Phase = TPhase::Idle;
            Result = {Shown, true};
        }
    } catch (const std::exception&) {
        // The full pass meets the same fault and stops where it always did.
        Full(daten, model);
    }
    return true;
}

void TUserGridFeed::Full(const TDaten& daten, TUserGridModel& model)
{
    Cancel();
    Valid = false;
    const TUserRowsOutcome outcome = BuildUserRows(daten, Now, PassOnlineOnly, Scratch);
    model.ReplaceAllRows(Scratch, outcome.Shown, outcome.Complete);
    if (outcome.Complete)
        Valid = Prime(daten, Now, PassOnlineOnly, model, outcome.Shown);
    Result = outcome;
}

bool TUserGridFeed::Prepare(const TDaten& daten, const TUserGridModel& model)
{
    // Users appended since (new users) are taken on; anything else that moved rows
    // moved the layout. Every column read below is as long as the user list, so filling
    // a row in place cannot fail part-way.
    if (!Follows(daten, PassOnlineOnly, model) || !daten.UserColumnsInStep())
        return false;
    Changes.clear();
    Failed = false;
    Next = 0;
    Filled = 0;
    Placed = 0;
    PlacedNew = 0;
    // New users at the end of the store: they come after every user seen so far, in
    // store order, as a full pass would list them. A failed pass leaves Seen for Prime
    // to write afresh.
    Known = Seen.size();
    Count = daten.UserCount();
    if (Count > Known) {
        Seen.resize(Count);
        const TAddressFilter& hidden = daten.HiddenAddressFilter();
        for (std::size_t i = Known; i < Count; ++i)
            Seen[i].Hidden = hidden.Matches(daten.UserIP[i]);
    }
    Phase = TPhase::Look;
    return true;
}

void TUserGridFeed::Look(const TDaten& daten, TClock::time_point until)
{
    // The new rows of the users that changed, in store order as the full pass goes: a
    // damaged counter raises its error at the same user. Nothing of the grid is touched
    // until the whole pass went through, so a pass given up leaves the rows as they were.
    // The clock is read between runs of users, not for each.
    constexpr std::size_t Run = 1024;
    const bool onlineOnly = PassOnlineOnly;
    for (std::size_t looked = 0; Next < Count; ++looked) {
        if (looked % Run == 0 && looked > 0 && TClock::now() >= until)
            return;
        const std::size_t i = Next++;
        TSeen& seen = Seen[i];
        const int band = FlowAgeBand(StampAge(ReadStamp(daten.UserLastTime[i], seen.LastTime), Now));
        const bool online = IsOnlineStatus(daten.UserStatus[i]);
        if (seen.Hidden)
            continue;
        const bool visible = !onlineOnly || online;
        if (i < Known) {
            if (visible != (seen.Fresh != NotShown)) {
                Failed = true;  // a user comes into the grid or leaves it
                return;
            }
            if (!visible || (band == seen.Band && online == seen.Online && daten.UserMark(i) == seen.Mark))
                continue;
        } else if (!visible) {
            continue;
        }
        // A counter kept as text may fail to read: it raises its error here, before
        // anything of the grid changed, as the full pass raises it. The row is written
        // here, in the parts that look at the users, so that placing it costs a swap.
        if (Scratch.size() <= Filled)
            Scratch.resize(std::max<std::size_t>(2 * Scratch.size(), Filled + 1));
        const std::uint32_t mark = daten.UserMark(i);
        FillUserRow(daten, i, online, band, Scratch[Filled]);
        Changes.push_back({i, band, online, Filled++, mark});
    }
}

bool TUserGridFeed::Place(TUserGridModel& model, TClock::time_point until)
{
    // Where each user stands now: the sort moves rows, and they carry their place among
    // the rows of the last full pass with them. Rows sorted anew between two parts are
    // found again.
    const std::size_t known = Known;
    const std::vector<std::size_t>& sources = model.Sources();
    if (Placed == 0 || model.RowOrder() != PlaceOrder) {
        PlaceOrder = model.RowOrder();
        GridRow.assign(Shown, std::numeric_limits<std::size_t>::max());
        for (std::size_t r = 0; r < sources.size(); ++r)
            if (sources[r] < Shown)
                GridRow[sources[r]] = r;
        for (std::size_t k = Placed; k < Changes.size(); ++k)
            if (Changes[k].User < known && GridRow[Seen[Changes[k].User].Fresh] >= sources.size())
                return false;
    }
    // The clock is read between runs of rows, not for each.
    constexpr std::size_t Run = 512;
    for (std::size_t placed = 0; Placed < Changes.size(); ++Placed, ++placed) {
        if (placed % Run == 0 && placed > 0 && TClock::now() >= until)
            return true;
        const TChange& change = Changes[Placed];
        TSeen& seen = Seen[change.User];
        if (change.User >= known) {
            seen.Fresh = static_cast<std::uint32_t>(Shown + PlacedNew++);
            model.AddNewUserRow(Scratch[change.Written], seen.Fresh);
        } else {
            model.SwapInRow(GridRow[seen.Fresh], Scratch[change.Written]);
        }
        seen.Mark = change.Mark;
        seen.Band = change.Band;
        seen.Online = change.Online;
    }
    // The rows added join the grid here; rows whose sort value changed are placed again.
    Shown += PlacedNew;
    PlacedNew = 0;
    if (!Changes.empty())
        model.FinishRowChanges();
    return true;
}

bool TUserGridFeed::Prime(const TDaten& daten, const TLocalTime& now, bool onlineOnly, const TUserGridModel& model,
                          std::size_t shown)
{
    try {
        const std::size_t n = daten.UserCount();
        Seen.assign(n, TSeen{});
        const TAddressFilter& hidden = daten.HiddenAddressFilter();
        std::uint32_t fresh = 0;
        for (std::size_t i = 0; i < n; ++i) {
            TSeen& seen = Seen[i];
            seen.Band = FlowAgeBand(StampAge(ReadStamp(daten.UserLastTime.at(i), seen.LastTime), now));
            seen.Online = IsOnlineStatus(daten.UserStatus.at(i));
            seen.Hidden = hidden.Matches(daten.UserIP[i]);
            seen.Mark = daten.UserMark(i);
            if (!seen.Hidden && (!onlineOnly || seen.Online))
                seen.Fresh = fresh++;
        }
        if (fresh != shown || model.Rows().size() != shown)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    Model = &model;
    Replacements = model.FullReplacements();
    Layout = daten.UserLayout();
    OnlineOnly = onlineOnly;
    HideSubnets = daten.HideSubnets;
    HideIPs = daten.HideIPs;
    Shown = shown;
    return true;
}
