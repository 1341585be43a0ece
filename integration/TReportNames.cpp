#include "TReportNames.h"

#include "StoreText.h"
#include "TDaten.h"
#include "TStateFile.h"

TReportNames::TReportNames(const TDaten& daten)
{
    for (std::size_t i = 0; i < daten.UserIP.size(); ++i) {
        const std::string& name = daten.UserName.at(i);
        // "-" is what a new row is called until the name list names it.
        if (name.empty() || name == "-")
            continue;
        // The first row wins, as every lookup in the user table.
        ByDevice.emplace(std::pair{daten.UserIP[i], daten.UserMAC.at(i)}, name);
        if (!daten.UserMAC.at(i).empty())
            ByMac.emplace(daten.UserMAC[i], name);
    }
}

TReportNames TReportNames::FromStateFile(const std::string& path)
{
    TDaten daten;
    TStateFile::Load(daten, path);
    return TReportNames(daten);
}

QString TReportNames::Of(const QString& ip, const QString& mac) const
{
    const std::string macBytes = mac.toStdString();
    if (const auto device = ByDevice.find({ip.toStdString(), macBytes}); device != ByDevice.end())
        return FromStoreText(device->second);
    if (const auto byMac = ByMac.find(macBytes); !macBytes.empty() && byMac != ByMac.end())
        return FromStoreText(byMac->second);
    return {};
}
