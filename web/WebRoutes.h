#pragma once

#include "DeviceList.h"
#include "RouterList.h"
#include "TStoreSnapshot.h"
#include "TWebServer.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <vector>

class TStoreCalls;
class TWebLogin;
class TWebServer;

// What an answer about devices shows of the store, taken on its thread: the rows (with
// the limits of their MACs), and the time, billing day and history writes the use of
// the rows is worked out for.
struct TWebSnapshot {
    std::vector<TDeviceListRow> Devices;
    TLocalTime Now;
    int BillingDay = 1;
    std::uint64_t HistoryWrites = 0;

    TUseMoment Moment() const { return {Now.Day, BillingPeriodOf(BillingDay, Now.Day), HistoryWrites}; }
};

// The routes of the web page on `server`:
//   GET /                 the device list (index.html of `pageFolder`); /device.html,
//                         /routers.html and /report.html; their files under /static/,
//                         Chart.js under /javascript/chart.js/
//   GET /api/devices      one page of the device list (sort, order, filter, offset, count)
//   GET /api/device       one device (ip or key) with its history's series
//   GET /api/routers      the router table
//   GET /api/report       the report --report prints (from, to, format=csv|json, sum=1)
// The JSON answers are built from `snapshots` and `routers` off the store's thread (the
// router page's answer copies no device); the report reads the history file at
// `historyPath` with a read-only connection of its own.
void AddWebRoutes(TWebServer& server, std::shared_ptr<TStoreSnapshot<TWebSnapshot>> snapshots,
                  std::shared_ptr<TStoreSnapshot<std::vector<TRouterListRow>>> routers, const QString& historyPath,
                  const std::filesystem::path& pageFolder);

// /api/devices and /api/device (in DeviceRoutes.cpp): the rows' use today and in the
// period comes from the history at `historyPath` (empty: off), read off the store's
// thread and kept until the next history write.
void AddDeviceRoutes(TWebServer& server, std::shared_ptr<TStoreSnapshot<TWebSnapshot>> snapshots,
                     const QString& historyPath);

// The routes that change something, each only after a login (TWebLogin):
//   POST /api/login       user, password (a form): 200 with {"token": ...} and the
//                         session cookie; 401 when wrong, 429 after too many tries
//   POST /api/logout
//   GET  /api/session     {"login": a login is possible, "active": the cookie's session is live}
//   POST /api/limit       mac, octets (0 removes the limit), with the session cookie and
//                         the token in the X-Vexal-Token header: 403 without them
// `setLimit` runs on the store's thread through `calls`.
void AddWebWriteRoutes(TWebServer& server, std::shared_ptr<TWebLogin> login, std::shared_ptr<TStoreCalls> calls,
                       std::function<TWebAnswer(const std::string& mac, std::int64_t octets)> setLimit);

// Where Debian's Chart.js is (package libjs-chart.js), for the device page's charts.
inline const std::filesystem::path ChartFolder = "/usr/share/javascript/chart.js";

// Where the page's files are: share/vexal-capture/web beside the program's own bin
// folder when it is installed, else the source tree's (a build run from it).
std::filesystem::path WebPageFolder();
