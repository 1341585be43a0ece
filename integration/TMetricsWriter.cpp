/*
 * Streams the Prometheus text format in batches. `Family` starts a family and `Sample` collects
 * samples in `Current`; every `BatchSamples` samples, `Flush` serializes them and passes the text
 * to `Out`. The first batch keeps the family's HELP and TYPE lines, and later batches have that
 * `Header` prefix cut off. `Finish` must be called after the last sample, or the last partial
 * batch is never written.
 */
#include "TMetricsWriter.h"

#include <sstream>
#include <stdexcept>

TMetricsWriter::TMetricsWriter(std::function<void(std::string_view)> out) : Out(std::move(out))
{
}

std::string TMetricsWriter::Serialized(const prometheus::MetricFamily& family) const
{
    std::ostringstream text;
    Serializer.Serialize(text, {family});
    return std::move(text).str();
}

void TMetricsWriter::Family(std::string name, std::string help, prometheus::MetricType type)
{
    Finish();
    // The batch's room is kept from family to family.
    Current.name = std::move(name);
    Current.help = std::move(help);
    Current.type = type;
    Current.metric.clear();
    // This serializes the family with no samples; the result is the prefix that `Flush` strips
    // from each later batch.
    Header = Serialized(Current);
    Announced = false;
}

void TMetricsWriter::Sample(TLabels labels, double value)
{
    prometheus::ClientMetric metric;
    metric.label = std::move(labels);
    // Only Counter stores into the counter field; every other type is written as a gauge value.
    if (Current.type == prometheus::MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    Current.metric.push_back(std::move(metric));
    // For 10000 samples: flushes at 4096 and 8192, and the last 1808 are written by `Finish`.
    if (Current.metric.size() >= BatchSamples)
        Flush();
}

void TMetricsWriter::Families(const std::vector<prometheus::MetricFamily>& families)
{
    // The pending batch of the current family goes out first, so the text keeps its call order.
    Finish();
    for (const prometheus::MetricFamily& family : families)
        if (!family.metric.empty())
            Out(Serialized(family));
}

void TMetricsWriter::Finish()
{
    Flush();
}

void TMetricsWriter::Flush()
{
    if (Current.metric.empty())
        return;
    // The header comparison below relies on `TextSerializer` printing the family lines first, then
    // the samples.
    const std::string text = Serialized(Current);
    Current.metric.clear();
    // A later batch of the same family continues its samples: the family is announced once.
    if (!Announced) {
        Announced = true;
        Out(text);
    } else if (text.compare(0, Header.size(), Header) == 0) {
        Out(std::string_view(text).substr(Header.size()));
    } else {
        throw std::logic_error("TMetricsWriter: a batch does not start with its family's lines");
    }
}
