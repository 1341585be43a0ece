#pragma once

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>
#include <prometheus/text_serializer.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Writes metric families in the Prometheus text format with prometheus-cpp's
// TextSerializer (its escaping and number format), a batch of samples at a time, and
// hands the text on piece by piece. prometheus-cpp's own objects take a few hundred
// bytes a sample: a quarter of a million devices collected at once took hundreds of
// megabytes, which the allocator then kept. Here at most a batch of them exists, and
// the whole text exists only if the receiver keeps it.
class TMetricsWriter {
public:
    using TLabels = std::vector<prometheus::ClientMetric::Label>;
    static constexpr std::size_t BatchSamples = 4096;

    explicit TMetricsWriter(std::function<void(std::string_view)> out);

    // Starts a family (the previous one is done). A family that gets no sample is left
    // out: its HELP and TYPE lines would announce nothing.
    void Family(std::string name, std::string help, prometheus::MetricType type);
    // A counter's or a gauge's sample of the current family.
    void Sample(TLabels labels, double value);
    // Families as prometheus-cpp collects them (a registry's), written whole.
    void Families(const std::vector<prometheus::MetricFamily>& families);
    // Writes what is left of the current family.
    void Finish();

private:
    void Flush();
    std::string Serialized(const prometheus::MetricFamily& family) const;

    std::function<void(std::string_view)> Out;
    prometheus::TextSerializer Serializer;
    prometheus::MetricFamily Current;
    // The current family's HELP and TYPE lines; written with its first batch only.
    std::string Header;
    bool Announced = false;
};
