#pragma once

#include "TPortList.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

class TDaten;

// The router table of the web page (/api/routers): address, flow sequence, flow
// records, loss figure, last flow and totals of every router, with the octets per
// remote port since the last clearing (the window's port charts: the last 10 s). Taken
// on the store's thread as plain copies (a few thousand routers at most), put into
// text off it.
struct TRouterListRow {
    std::string IP, Sequence, RecordCount, Loss, LastFlow;
    std::int64_t Upload = 0, Download = 0;
    TPortList UploadPorts, DownloadPorts;
};

// Every router whose totals are numbers (a damaged one is left out; the window says so).
std::vector<TRouterListRow> TakeRouterList(const TDaten& daten);

// {"routers": [{"ip", "sequence", "records", "loss", "lastFlow", "upload", "download",
//   "ports": {"upload": [{"port": 443, "octets": ...}, ...], "download": [...]}}]}, the
// ports of each direction largest first and at most `maxPorts` of them.
QByteArray RouterListJson(const std::vector<TRouterListRow>& routers, std::size_t maxPorts = 20);
