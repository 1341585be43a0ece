// The web page's device list at 1,000 and 65,000 devices: the snapshot taken on the
// store's thread (what the counting waits for), and one page of 100 answered from it
// off that thread, sorted by download or filtered. The bytes counter is the answer's
// size.
#include "DeviceList.h"
#include "TDaten.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {
const TLocalTime Noon = TLocalTime::FromCivil(2026, 12, 10, 12, 0, 0);

TDaten Site(int devices)
{
    TDaten d;
    for (int i = 0; i < devices; ++i) {
        d.AddUser("10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "."
                      + std::to_string(i & 255),
                  "02:00:00:00:00:01", i % 3 ? "eth1" : "wlan0", Noon);
        d.SetUserName(static_cast<std::size_t>(i), "Client " + std::to_string(i));
        d.UserDL.SetValue(static_cast<std::size_t>(i), 1'000'003LL * (i % 977));
        d.UserUL.SetValue(static_cast<std::size_t>(i), 7'919LL * (i % 331));
    }
    return d;
}

void BM_TakeDeviceList(benchmark::State& state)
{
    const TDaten d = Site(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TakeDeviceList(d));
}

void BM_DeviceListPage(benchmark::State& state)
{
    const TDaten d = Site(static_cast<int>(state.range(0)));
    const std::vector<TDeviceListRow> rows = TakeDeviceList(d);
    TDeviceListQuery query;
    query.Sort = TDeviceColumn::Download;
    query.Descending = true;
    query.Offset = 200;
    if (state.range(1) != 0)
        query.Filter = QStringLiteral("client 12");
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = static_cast<std::size_t>(DeviceListJson(rows, query).size());
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
}

BENCHMARK(BM_TakeDeviceList)->ArgName("devices")->Arg(1000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListPage)
    ->ArgNames({"devices", "filtered"})
    ->Args({1000, 0})
    ->Args({65000, 0})
    ->Args({65000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
