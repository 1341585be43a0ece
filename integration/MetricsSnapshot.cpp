/*
 * Copies store rows into metrics snapshot structs, converting each text to UTF-8 through
 * FromStoreText. A user or router row whose conversion throws EConvertError is skipped, so a
 * snapshot's lists can be shorter than the store's tables. Devices come either from the store or
 * from a user mirror.
 */
#include "MetricsSnapshot.h"

#include "Errors.h"
#include "StoreText.h"
#include "TDaten.h"
#include "TUserMirror.h"
#include "TextForms.h"

namespace {
std::string Utf8(const std::string& bytes)
{
    return FromStoreText(bytes).toStdString();
}
}

TMetricsSnapshot BuildMetricsSnapshot(const TDaten& d, TMetricsHealth health)
{
    TMetricsSnapshot snapshot;
    snapshot.Health = std::move(health);
    snapshot.Devices.reserve(d.UserCount());
    for (std::size_t i = 0; i < d.UserCount(); ++i) {
        try {
            // Online is true only for the status text "1".
            snapshot.Devices.push_back({Utf8(d.UserIP[i]), Utf8(d.UserMAC.at(i)), Utf8(d.UserName.at(i)),
                                        d.UserUL.Value(i), d.UserDL.Value(i), d.UserStatus.at(i) == "1"});
        } catch (const EConvertError&) {
        }
    }
    // Routers come from the same function that is called on its own.
    snapshot.Routers = MetricsRouters(d);
    return snapshot;
}

std::vector<TMetricsRouter> MetricsRouters(const TDaten& d)
{
    std::vector<TMetricsRouter> routers;
    for (std::size_t r = 0; r < d.RouterCount(); ++r) {
        try {
            // An EConvertError from any of these values, the loss figure's StrToInt64 included,
            // leaves the router out.
            routers.push_back({Utf8(d.RouterIP[r]), d.RouterUpload.Value(r), d.RouterDownload.Value(r),
                               StrToInt64(d.RouterPLoss.at(r))});
        } catch (const EConvertError&) {
        }
    }
    return routers;
}

std::vector<TMetricsDevice> MetricsDevices(const TUserMirror& users)
{
    std::vector<TMetricsDevice> devices;
    devices.reserve(users.Rows().size());
    // Rows for which Numbers() is false are left out.
    for (const TUserMirror::TUser row : users.Rows())
        if (row.Numbers())
            devices.push_back({Utf8(row.IP()), Utf8(std::string(row.MAC())), Utf8(std::string(row.Name())), row.UL(),
                               row.DL(), row.Online()});
    return devices;
}
