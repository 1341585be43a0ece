/*
 * Writes a TMetricsSnapshot as Prometheus series through TMetricsWriter, in a fixed order: device
 * totals and online state, volume limits, routers, then the program's health figures. Each family
 * is declared and then gets one sample per entry before the next family begins. MetricsTextSize
 * estimates the text's length up front, so that a caller can reserve the answer once.
 */
#include "MetricsText.h"

#include "TMetricsWriter.h"
#include "VexalVersion.h"

namespace {
// Sample values are doubles; totals beyond 2^53 lose their last digits here.
double D(std::int64_t v)
{
    return static_cast<double>(v);
}

double U(std::uint64_t v)
{
    return static_cast<double>(v);
}

void WriteDevices(const TMetricsSnapshot& snapshot, TMetricsWriter& w)
{
    using prometheus::MetricType;
    // One family at a time, so that each is written as its batches fill.
    const auto labels = [](const TMetricsDevice& device) -> TMetricsWriter::TLabels {
        return {{"ip", device.IP}, {"mac", device.MAC}, {"name", device.Name}};
    };
    w.Family("vexal_device_upload_octets_total", "Octets sent by the device since its totals were last reset",
             MetricType::Counter);
    for (const TMetricsDevice& device : snapshot.Devices)
        w.Sample(labels(device), D(device.UL));
    w.Family("vexal_device_download_octets_total", "Octets received by the device since its totals were last reset",
             MetricType::Counter);
    for (const TMetricsDevice& device : snapshot.Devices)
        w.Sample(labels(device), D(device.DL));
    // The bool becomes a sample of 1 or 0.
    w.Family("vexal_device_online",
             "1 while the device's last announcement is at most 138 s old, as exported to akteth.status",
             MetricType::Gauge);
    for (const TMetricsDevice& device : snapshot.Devices)
        w.Sample(labels(device), device.Online ? 1.0 : 0.0);
}

void WriteLimits(const TMetricsSnapshot& snapshot, TMetricsWriter& w)
{
    using prometheus::MetricType;
    // Limits are labelled by MAC and name only, without an IP.
    const auto labels = [](const TMetricsLimit& limit) -> TMetricsWriter::TLabels {
        return {{"mac", limit.MAC}, {"name", limit.Name}};
    };
    w.Family("vexal_device_limit_octets", "The device's volume limit per billing period", MetricType::Gauge);
    for (const TMetricsLimit& limit : snapshot.Limits)
        w.Sample(labels(limit), D(limit.Limit));
    w.Family("vexal_device_period_octets",
             "Octets the device sent and received in the current billing period (devices with a limit)",
             MetricType::Gauge);
    for (const TMetricsLimit& limit : snapshot.Limits)
        w.Sample(labels(limit), D(limit.Use));
    w.Family("vexal_device_limit_crossings_total",
             "Times the device's use passed 80 or 100 percent of its limit, as told in the status line",
             MetricType::Counter);
    // Each limit gives two samples of the crossings family, told apart by the label mark "80" or
    // "100".
    for (const TMetricsLimit& limit : snapshot.Limits) {
        auto marked = [&](const char* mark) {
            auto with = labels(limit);
            with.push_back({"mark", mark});
            return with;
        };
        w.Sample(marked("80"), U(limit.Told80));
        w.Sample(marked("100"), U(limit.Told100));
    }
}

void WriteRouters(const TMetricsSnapshot& snapshot, TMetricsWriter& w)
{
    using prometheus::MetricType;
    w.Family("vexal_router_upload_octets_total", "Octets of flows with a local source, per exporting router",
             MetricType::Counter);
    for (const TMetricsRouter& router : snapshot.Routers)
        w.Sample({{"ip", router.IP}}, D(router.UL));
    w.Family("vexal_router_download_octets_total", "Octets of flows with a local destination, per exporting router",
             MetricType::Counter);
    for (const TMetricsRouter& router : snapshot.Routers)
        w.Sample({{"ip", router.IP}}, D(router.DL));
    // A gauge, not a counter, since this figure may fall or be negative.
    w.Family("vexal_router_flow_loss", "Loss figure: flow sequence minus the records counted (may be negative)",
             MetricType::Gauge);
    for (const TMetricsRouter& router : snapshot.Routers)
        w.Sample({{"ip", router.IP}}, D(router.PLoss));
}

void WriteHealth(const TMetricsSnapshot& snapshot, TMetricsWriter& w)
{
    using prometheus::MetricType;
    const TMetricsHealth& health = snapshot.Health;
    // The usual build-info gauge: a dashboard tells the collectors' versions apart by its label.
    w.Family("vexal_build_info", "The program's version, as a label; always 1", MetricType::Gauge);
    // The version string is the label and the value is the constant 1.
    w.Sample({{"version", VEXAL_VERSION}}, 1);
    w.Family("vexal_devices", "Devices in the user table", MetricType::Gauge);
    // This counts the snapshot's entries, so rows left out when the snapshot was built are not
    // counted.
    w.Sample({}, U(snapshot.Devices.size()));
    w.Family("vexal_routers", "Routers that sent flows", MetricType::Gauge);
    w.Sample({}, U(snapshot.Routers.size()));
    w.Family("vexal_datagrams_received_total", "Datagrams received, per port", MetricType::Counter);
    // One family with two samples, told apart by the port label.
    w.Sample({{"port", "flow"}}, U(health.FlowDatagrams));
    w.Sample({{"port", "mac"}}, U(health.MacDatagrams));
    w.Family("vexal_datagrams_malformed_total", "Datagrams that could not be decoded", MetricType::Counter);
    w.Sample({}, U(health.Malformed));
    w.Family("vexal_datagrams_dropped_total", "Datagrams lost, per cause", MetricType::Counter);
    // The family is declared even when the list is empty; the samples follow the list's order.
    for (const auto& [cause, count] : health.Dropped)
        w.Sample({{"cause", cause}}, U(count));
    w.Family("vexal_refused_total", "Senders and devices refused by a full table, per cause", MetricType::Counter);
    for (const auto& [cause, count] : health.Refused)
        w.Sample({{"cause", cause}}, U(count));
    w.Family("vexal_routers_dropped_total", "Router rows let go after an hour of silence to make room",
             MetricType::Counter);
    w.Sample({}, U(health.IdleRoutersDropped));
    w.Family("vexal_export_runs_total", "Database export runs", MetricType::Counter);
    w.Sample({}, U(health.ExportRuns));
    w.Family("vexal_export_failures_total", "Database export runs that failed", MetricType::Counter);
    w.Sample({}, U(health.ExportFailures));
    w.Family("vexal_commands_total", "Runs of LimitCommand and NewDeviceCommand, per outcome", MetricType::Counter);
    for (const auto& [outcome, count] : health.Commands)
        w.Sample({{"outcome", outcome}}, U(count));
    w.Family("vexal_new_devices_total", "MACs that announced themselves for the first time ever", MetricType::Counter);
    w.Sample({}, U(health.NewDevices));
}
}

void WriteMetrics(const TMetricsSnapshot& snapshot, TMetricsWriter& writer)
{
    // Each writer function finishes its families before the next begins; the output order is
    // devices, limits, routers, health.
    WriteDevices(snapshot, writer);
    WriteLimits(snapshot, writer);
    WriteRouters(snapshot, writer);
    WriteHealth(snapshot, writer);
    // Finished after every family is written.
    writer.Finish();
}

std::size_t MetricsTextSize(const TMetricsSnapshot& snapshot)
{
    // A device's line: the longest family name, its three labels (escaping may add a
    // little) and a number of up to 17 digits; three lines a device.
    std::size_t size = 8192;
    for (const TMetricsDevice& device : snapshot.Devices)
        size += 3 * (90 + device.IP.size() + device.MAC.size() + device.Name.size() + device.Name.size() / 8);
    for (const TMetricsLimit& limit : snapshot.Limits)
        size += 4 * (80 + limit.MAC.size() + limit.Name.size() + limit.Name.size() / 8);
    // Each router has three lines of about 80 characters.
    size += 3 * 80 * snapshot.Routers.size();
    return size;
}
