/*
 * Registers GET /metrics. Each scrape checks HTTP Basic login when both user and password are set,
 * then takes the freshest snapshot. One TMetricsWriter first writes the scrape counters' families
 * and then the snapshot's series; its sink either feeds a gzip stream or appends to the answer
 * body. TScrapeCounters is shared with the handler through a shared_ptr. It records each answer's
 * size and time only after the answer is written, so a scrape shows the counts of the scrapes
 * before it.
 */
#include "MetricsRoute.h"

#include "BasicLogin.h"
#include "MetricsText.h"
#include "TGzipText.h"
#include "TMetricsWriter.h"
#include "TWebServer.h"

#include <prometheus/counter.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>

#include <chrono>

namespace {
// The scrape counters a Prometheus exposer serves beside the figures: scrapes, octets
// sent and how long an answer took to make, in microseconds.
class TScrapeCounters {
public:
    // The references point into this object's own Registry. Registry is declared before them, so
    // it is constructed first. The summary tracks the quantiles 0.5, 0.9 and 0.99 with errors
    // 0.05, 0.01 and 0.001.
    TScrapeCounters()
        : Bytes(prometheus::BuildCounter()
                    .Name("exposer_transferred_bytes_total")
                    .Help("Transferred bytes to metrics services")
                    .Register(Registry)
                    .Add({})),
          Scrapes(prometheus::BuildCounter()
                      .Name("exposer_scrapes_total")
                      .Help("Number of times metrics were scraped")
                      .Register(Registry)
                      .Add({})),
          Latencies(prometheus::BuildSummary()
                        .Name("exposer_request_latencies")
                        .Help("Latencies of serving scrape requests, in microseconds")
                        .Register(Registry)
                        .Add({}, prometheus::Summary::Quantiles{{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}}))
    {
    }

    std::vector<prometheus::MetricFamily> Collect() const { return Registry.Collect(); }

    void Served(std::size_t bytes, std::chrono::steady_clock::duration took)
    {
        // The latency is recorded in whole microseconds, truncated.
        Latencies.Observe(static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
        // This is the body size as sent, so compressed octets when gzip was used.
        Bytes.Increment(static_cast<double>(bytes));
        Scrapes.Increment();
    }

private:
    prometheus::Registry Registry;
    prometheus::Counter& Bytes;
    prometheus::Counter& Scrapes;
    prometheus::Summary& Latencies;
};

bool AcceptsGzip(const TWebRequest& request)
{
    // This is a plain substring search of the header's value.
    return request.Header("accept-encoding").find("gzip") != std::string::npos;
}
}

void AddMetricsRoute(TWebServer& server, std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> snapshots,
                     TMetricsLogin login, TWebServer::TPace pace)
{
    // There is one counter set per route, kept alive by the handler's capture.
    auto counters = std::make_shared<TScrapeCounters>();
    server.Handle("GET", "/metrics",
               [snapshots = std::move(snapshots), login = std::move(login), counters](const TWebRequest& request) {
                   const auto start = std::chrono::steady_clock::now();
                   // The login is checked only when both user and password are set; if either is
                   // empty, every request is served.
                   if (!login.User.empty() && !login.Password.empty()
                       && !BasicLoginMatches(request.Header("authorization"), login.User, login.Password)) {
                       // Refused with status 401, an empty body and a Basic challenge; the refusal
                       // is not counted as a scrape.
                       TWebAnswer refused = TWebAnswer::Text(401, "");
                       refused.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"Vexal Capture\"");
                       return refused;
                   }
                   // Taken on the store's thread, written here: the store's thread only copies.
                   const std::shared_ptr<const TMetricsSnapshot> snapshot = snapshots->Fresh();
                   TWebAnswer answer;
                   // Both branches share this writer routine, which finishes the writer even when
                   // no snapshot was written.
                   const auto write = [&](TMetricsWriter& writer) {
                       writer.Families(counters->Collect());
                       if (snapshot)
                           WriteMetrics(*snapshot, writer);
                       writer.Finish();
                   };
                   if (AcceptsGzip(request)) {
                       TGzipText gzip;
                       // Compressed as it is written; the body is only set once gzip.Finish
                       // returns.
                       TMetricsWriter writer([&gzip](std::string_view text) { gzip.Append(text); });
                       write(writer);
                       answer.Body = gzip.Finish();
                       answer.Headers.emplace_back("Content-Encoding", "gzip");
                   } else {
                       // Written into the answer's own text, reserved once: no second copy of a
                       // text of tens of megabytes, and no trail of ever larger buffers behind it.
                       answer.Body.reserve(snapshot ? MetricsTextSize(*snapshot) : 8192);
                       TMetricsWriter writer([&answer](std::string_view text) { answer.Body.append(text); });
                       write(writer);
                   }
                   // Counted after writing, so this answer's own size and time show in the next
                   // scrape.
                   counters->Served(answer.Body.size(), std::chrono::steady_clock::now() - start);
                   return answer;
               },
               TWebServer::TMatch::Exact, pace);
}
