#pragma once

#include <QString>

#include <map>
#include <string>
#include <utility>

class TDaten;

// The devices' names for a report and the history window, from the user table's
// UserName. A device of the history is its address and MAC: the user row with both
// names it; failing that, a row with its MAC (the device took another address since).
// An address alone names nothing, since another device may have taken it; a row still
// called "-" (not yet in the name list) names nothing either.
class TReportNames {
public:
    TReportNames() = default;
    explicit TReportNames(const TDaten& daten);
    // The names of the state file at path, read and never written; a missing or damaged
    // file names what it could be read up to (nothing at all when missing).
    static TReportNames FromStateFile(const std::string& path);

    // The device's name; empty when no user row names it.
    QString Of(const QString& ip, const QString& mac) const;

private:
    std::map<std::pair<std::string, std::string>, std::string> ByDevice;
    std::map<std::string, std::string> ByMac;
};
