#pragma once

#include "ExportJob.h"
#include "LocalTime.h"
#include "TCarriedTraffic.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// An export run's job (BuildExportJob) taken from the store in bounded steps, so that
// the thread that counts is never held for the whole table; the job is the one
// BuildExportJob gives. Each traffic row records the octets it takes, and the settle
// after the COMMIT takes off exactly those (TakeExportedTraffic), so what is counted
// between two steps stays in the counters for the next run, never lost nor doubled.
//
// The carried rows are taken first: a client folded into the carried traffic after
// that has its octets either in the user row taken before (the settle then finds
// them in its carried row by the fold number) or in neither (they wait for the next
// run). Rows that go or change places (UserLayout) would be skipped or taken twice:
// the take is then stale and starts over.
class TExportJobBuilder {
public:
    enum class TStep { More, Done, Stale };

    TExportJobBuilder(const TDaten& daten, const TLocalTime& now);
    // Takes up to `rows` further rows: the carried rows, the users (a traffic row and
    // an akteth row each), at last the routers in one go (a few thousand at most). A
    // damaged value raises EConvertError, as BuildExportJob does.
    TStep Step(std::size_t rows);
    // Once Step said Done.
    TExportJob Take() &&;

private:
    const TDaten& Daten;
    TLocalTime Now;
    std::uint64_t Layout = 0;
    std::uint64_t Folds = 0;
    std::vector<const TCarriedRow*> CarriedAt;
    std::size_t NextCarried = 0;
    std::vector<TTrafficRow> Carried;
    std::size_t NextUser = 0;
    bool RoutersTaken = false;
    TExportJob Job;
};
