#include "TExportJobBuilder.h"

#include "TDaten.h"
#include "TextForms.h"

#include <cmath>

TExportJobBuilder::TExportJobBuilder(const TDaten& d, const TLocalTime& now)
    : Daten(d), Now(now), Layout(d.UserLayout()), Folds(d.CarriedTraffic.Folds()), CarriedAt(d.CarriedTraffic.Rows())
{
    Job.Host = d.MySqlHost;
    Job.User = d.MySqlUser;
    Job.Password = d.MySqlPassword;
    Job.Database = d.MySqlDatabase;
    Job.Port = d.MySqlPort;
    Job.Detailed = d.ExportDetailed;
    // Room for every row at once, so the rows are never moved while they are taken;
    // what a quiet table does not fill is never touched.
    Job.Traffic.reserve(d.UserIP.size() + CarriedAt.size());
    Job.Users.reserve(d.UserIP.size());
    Carried.reserve(CarriedAt.size());
}

TExportJobBuilder::TStep TExportJobBuilder::Step(std::size_t rows)
{
    const TDaten& d = Daten;
    if (d.UserLayout() != Layout)
        return TStep::Stale;
    // The carried rows are read where the table keeps them: a fold may move them.
    if (NextCarried < CarriedAt.size() && d.CarriedTraffic.Folds() != Folds)
        return TStep::Stale;
    for (; NextCarried < CarriedAt.size() && rows > 0; ++NextCarried, --rows) {
        const TCarriedRow& carried = *CarriedAt[NextCarried];
        TTrafficRow row;
        row.Device = carried.Device;
        row.MAC = carried.MAC;
        row.IP = carried.IP;
        row.UL = carried.UL;
        row.DL = carried.DL;
        row.Ports = carried.Ports;
        row.Insert = d.IsLocalAddress(row.IP);
        row.Carried = true;
        row.Fold = carried.LastFold;
        Carried.push_back(std::move(row));
    }
    // Rows appended since the take began are taken as well: the rows before them kept
    // their places.
    const std::size_t users = d.UserIP.size();
    for (; NextCarried == CarriedAt.size() && NextUser < users && rows > 0; ++NextUser, --rows) {
        const std::size_t i = NextUser;
        if (UserTakesPart(d, i))
            Job.Traffic.push_back(UserTrafficRow(d, i));
        if (!d.IsHiddenAddress(d.UserIP[i]))
            Job.Users.push_back({d.UserName.at(i), d.UserIP[i], d.UserMAC.at(i), d.UserStatus.at(i),
                                 std::llround(StampAge(d.UserLastTime.at(i), Now))});
    }
    if (NextCarried < CarriedAt.size() || NextUser < users)
        return TStep::More;
    if (!RoutersTaken) {
        Job.Routers.reserve(d.RouterIP.size());
        for (std::size_t r = 0; r < d.RouterIP.size(); ++r)
            Job.Routers.push_back(
                {d.RouterIP[r], d.RouterSequenz.Text(r), d.RouterTime.at(r), StrToInt64(d.RouterPLoss.at(r))});
        RoutersTaken = true;
    }
    return TStep::Done;
}

TExportJob TExportJobBuilder::Take() &&
{
    Job.Traffic.insert(Job.Traffic.end(), std::make_move_iterator(Carried.begin()),
                       std::make_move_iterator(Carried.end()));
    return std::move(Job);
}
