#pragma once

#include "MetricsSnapshot.h"

#include <cstddef>

class TMetricsWriter;

// The series /metrics shows, written from a snapshot of the store. Devices that are gone
// from the store are gone from the output, and a device whose totals were reset shows a
// counter reset, which Prometheus's rate() takes as such.
void WriteMetrics(const TMetricsSnapshot& snapshot, TMetricsWriter& writer);

// About the length of that text, a little more rather than less: the answer is reserved
// once instead of growing through copies of ever larger buffers.
std::size_t MetricsTextSize(const TMetricsSnapshot& snapshot);
