#pragma once

#include "MetricsSnapshot.h"
#include "StatusTexts.h"

class TDaten;
class TDeviceAlerts;
class TExportCoordinator;
class TIngest;

// What the collector's components report of themselves, gathered in one place for the
// two readers that need all of it at once: the status line (TCollectorFacts) and the
// metrics (TMetricsHealth).
TCollectorFacts CollectorFacts(const TDaten& daten, const TIngest& ingest, const TExportCoordinator& exports);
TMetricsHealth CollectorHealth(const TDaten& daten, const TIngest& ingest, const TExportCoordinator& exports,
                               const TDeviceAlerts& alerts);
