/*
 * Copies counters from the store data, the ingest, the export coordinator and the alerts into two
 * plain structs: `TCollectorFacts` for the status line and `TMetricsHealth` for the metrics. Both
 * functions only read their inputs. Facts keep each listener's figures apart, while health sums
 * them per cause. Health groups its counts as lists of (reason string, value) pairs.
 */
#include "CollectorFacts.h"

#include "TCommandRunner.h"
#include "TDaten.h"
#include "TDeviceAlerts.h"
#include "TExportCoordinator.h"
#include "TIngest.h"
#include "TNewDeviceAlert.h"
#include "TUdpListener.h"

namespace {
TListenerFacts ListenerFacts(const TUdpListener& l)
{
    // Each listener contributes its actual and requested port, whether it is bound, and its two
    // drop counts.
    return TListenerFacts{l.Port(), l.RequestedPort(), l.Bound(), l.QueueDrops(), l.KernelDrops()};
}
}

TCollectorFacts CollectorFacts(const TDaten& daten, const TIngest& ingest, const TExportCoordinator& exports)
{
    TCollectorFacts facts;
    facts.Flows = ListenerFacts(ingest.FlowListener());
    facts.Announcements = ListenerFacts(ingest.MacListener());
    facts.RoutersRefused = daten.RoutersRefused;
    facts.UsersRefused = daten.UsersRefused;
    facts.UsersDropped = daten.UsersDropped;
    facts.IPv6RowsRefused = daten.IPv6RowsRefused;
    facts.UnfollowedDatagrams = daten.UnfollowedDatagrams;
    facts.CarriedRefusedClients = daten.CarriedTraffic.RefusedClients();
    facts.CarriedRefusedOctets = daten.CarriedTraffic.RefusedOctets();
    facts.ExportStateProblem = exports.StateProblem();
    // The flag holds only while traffic has arrived without a local network and none is configured
    // yet; once `HasLocalNetwork` is true it clears.
    facts.MissingLocalNetwork = ingest.ArrivedWithoutLocalNetwork && !HasLocalNetwork(daten);
    return facts;
}

TMetricsHealth CollectorHealth(const TDaten& daten, const TIngest& ingest, const TExportCoordinator& exports,
                               const TDeviceAlerts& alerts)
{
    const TUdpListener& flows = ingest.FlowListener();
    const TUdpListener& announcements = ingest.MacListener();
    TMetricsHealth health;
    health.FlowDatagrams = ingest.FlowDatagrams;
    health.MacDatagrams = ingest.MacDatagrams;
    health.Malformed = ingest.NetworkErrors;
    // Both listeners are summed per cause: 3 queue drops on flows and 2 on announcements give
    // "queue" 5.
    health.Dropped = {{"queue", flows.QueueDrops() + announcements.QueueDrops()},
                      {"kernel", flows.KernelDrops() + announcements.KernelDrops()}};
    // Unlike `CollectorFacts`, this list also carries flow records refused for their octets and
    // for counter overflow.
    health.Refused = {{"router_table_full", daten.RoutersRefused},
                      {"user_table_full", daten.UsersRefused},
                      {"ipv6_rows_full", daten.IPv6RowsRefused},
                      {"sequence_domains_full", daten.UnfollowedDatagrams},
                      {"flow_octets_out_of_range", daten.FlowRecordsRefused},
                      {"counter_overflow", daten.FlowRecordsOverflowing}};
    health.IdleRoutersDropped = daten.RoutersDropped;
    health.ExportRuns = exports.Runs();
    health.ExportFailures = exports.Failures();
    const TCommandRunner& commands = alerts.Commands();
    // These are the counts of the alert command runner.
    health.Commands = {{"started", commands.Started},
                       {"failed", commands.Failed},
                       {"timed_out", commands.TimedOut},
                       {"dropped", commands.Dropped}};
    health.NewDevices = alerts.NewDevices().NewDevices;
    return health;
}
