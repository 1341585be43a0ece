#pragma once

#include "TCarriedTraffic.h"
#include "TTrafficRow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TDaten;

// The text of vexal-export.dat taken from the store in bounded steps, so that the
// thread that counts is never held for the whole table: each Step writes the interval
// lines of a slice of user rows, then copies a slice of the carried rows; Finish adds
// the rest on any thread (the carried lines in their order, the unsettled runs, the
// closing line). The bytes are those of TExportStateFile::FormatKeptRuns.
//
// Counting between two steps is no harm: a user line holds what its row held when it
// was written, and that is what the database lacks of it (no run settles while a take
// is under way: the collector sees to that). What would be is a client whose octets
// move between the lines: rows that go or change places (UserLayout), or a client
// folded into the carried traffic (its octets might be in both its user line and a
// carried row, or in neither). Then the take is stale and starts over.
class TExportStateText {
public:
    // The id and rows of an unsettled run, where their owner keeps them.
    struct TRun {
        std::string_view Id;
        const std::vector<TTrafficRow>* Rows = nullptr;
    };
    enum class TStep { More, Done, Stale };

    explicit TExportStateText(const TDaten& daten);
    // Takes up to `rows` further rows; Stale when the store moved so that the lines
    // taken so far no longer fit together (then nothing was taken by this call).
    TStep Step(std::size_t rows);
    // Off the store's thread once Step said Done: the whole text, with these runs (an
    // empty id is left out), the oldest first.
    std::string Finish(const std::vector<TRun>& runs) &&;

private:
    bool Stale() const;

    const TDaten& Daten;
    std::uint64_t Layout = 0;
    std::uint64_t Folds = 0;
    std::string Text;
    std::size_t Records = 1;  // the fold count's
    std::size_t NextUser = 0;
    std::vector<const TCarriedRow*> CarriedAt;
    std::size_t NextCarried = 0;
    std::vector<TCarriedRow> Carried;
};
