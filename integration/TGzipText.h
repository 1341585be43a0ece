#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

// Compresses text into one gzip member as it comes (zlib), for an answer whose client
// asks for gzip, as Prometheus does: the plain text never has to stand whole in memory,
// and a tenth of it goes over the network.
class TGzipText {
public:
    // The fastest level: the compression runs on the server's one thread, and a
    // quarter of a million devices still shrink to about a tenth.
    TGzipText();
    ~TGzipText();
    TGzipText(const TGzipText&) = delete;
    TGzipText& operator=(const TGzipText&) = delete;

    void Append(std::string_view text);
    // The compressed text; nothing may be appended afterwards.
    std::string Finish();

private:
    void Deflate(int flush);

    std::unique_ptr<z_stream_s> Stream;
    std::string Out;
};
