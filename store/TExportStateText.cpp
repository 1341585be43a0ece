#include "TExportStateText.h"

#include "ExportStateLines.h"
#include "TDaten.h"

#include <algorithm>

TExportStateText::TExportStateText(const TDaten& daten)
    : Daten(daten), Layout(daten.UserLayout()), Folds(daten.CarriedTraffic.Folds()),
      CarriedAt(daten.CarriedTraffic.Rows())
{
    // About 80 bytes a line; what is not written is never touched, so the guess costs
    // no time, and the text is not moved while it grows.
    Text.reserve(128 + (daten.UserIP.size() + CarriedAt.size()) * 80);
    ExportStateLines::Head(Text, Folds);
    Carried.reserve(CarriedAt.size());
}

bool TExportStateText::Stale() const
{
    // The carried rows are read where the table keeps them: a fold may move them.
    return Daten.UserLayout() != Layout || Daten.CarriedTraffic.Folds() != Folds;
}

TExportStateText::TStep TExportStateText::Step(std::size_t rows)
{
    if (Stale())
        return TStep::Stale;
    // Rows appended since the take began are taken as well: the rows before them kept
    // their places.
    const std::size_t users = Daten.UserIP.size();
    for (; NextUser < users && rows > 0; ++NextUser, --rows) {
        std::int64_t ul = 0;
        std::int64_t dl = 0;
        if (!ExportStateLines::UserInterval(Daten, NextUser, ul, dl))
            continue;
        ExportStateLines::User(Text, Daten.UserIP[NextUser], Daten.UserMAC.at(NextUser), Daten.UserDevice.at(NextUser),
                               ul, dl, Daten.UserCPort[NextUser]);
        ++Records;
    }
    for (; NextCarried < CarriedAt.size() && rows > 0; ++NextCarried, --rows)
        Carried.push_back(*CarriedAt[NextCarried]);
    return NextUser == users && NextCarried == CarriedAt.size() ? TStep::Done : TStep::More;
}

std::string TExportStateText::Finish(const std::vector<TRun>& runs) &&
{
    std::stable_sort(Carried.begin(), Carried.end(), ExportStateLines::CarriedBefore);
    for (const TCarriedRow& row : Carried)
        ExportStateLines::Carried(Text, row);
    Records += Carried.size();
    for (const TRun& run : runs)
        if (!run.Id.empty())
            Records += ExportStateLines::Run(Text, run.Id, *run.Rows);
    ExportStateLines::End(Text, Records);
    return std::move(Text);
}
