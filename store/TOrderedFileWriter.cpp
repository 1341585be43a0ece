/*
 * Serialises writes under one mutex and skips any content numbered below the last one written,
 * while an equal number is written again. Only a Replaced or RewrittenInPlace outcome advances
 * Written, so after a failed write an older content may still land.
 */
#include "TOrderedFileWriter.h"

#include <utility>

TSaveOutcome TOrderedFileWriter::Write(std::uint64_t generation, std::string_view content)
{
    std::lock_guard lock(Writing);
    if (generation < Written)
        return TSaveOutcome::Replaced;  // a newer state is there already
    std::string aside;
    const TSaveOutcome outcome = SaveOwnFileAtomically(Path, content, &aside);
    // A write that put nothing aside keeps the earlier name until TakeSetAside.
    if (!aside.empty())
        SetAside = std::move(aside);
    if (outcome == TSaveOutcome::Replaced || outcome == TSaveOutcome::RewrittenInPlace)
        Written = generation;
    return outcome;
}

std::string TOrderedFileWriter::TakeSetAside()
{
    std::lock_guard lock(Writing);
    return std::exchange(SetAside, {});
}
