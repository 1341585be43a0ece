#pragma once

#include "MetricsSnapshot.h"
#include "TStoreSnapshot.h"
#include "TWebServer.h"

#include <memory>
#include <string>

// Who may read /metrics: with both set, a scrape must log in with them (HTTP Basic
// authentication, realm "Vexal Capture"); otherwise anyone may.
struct TMetricsLogin {
    std::string User;
    std::string Password;
};

// Adds GET /metrics to a server (before its Start): the store's figures in the
// Prometheus text format, taken from `snapshots` when scraped, and the server's own
// scrape counters (exposer_scrapes_total, exposer_transferred_bytes_total,
// exposer_request_latencies). The text is written on the server's thread into the
// answer itself, gzip-compressed as it is written when the client accepts gzip.
// The caller closes `snapshots` before it stops the server (TStoreSnapshot::Close).
// A server that answers other things too (the web page) writes it on its slow worker,
// so a large site's text never holds the page.
void AddMetricsRoute(TWebServer& server, std::shared_ptr<TStoreSnapshot<TMetricsSnapshot>> snapshots,
                     TMetricsLogin login = {}, TWebServer::TPace pace = TWebServer::TPace::Quick);
