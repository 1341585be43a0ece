#pragma once

#include <cstddef>
#include <string>

// The web page's connection to the collector's server as a browser holds it: blocking
// HTTP/1.1 GETs on one kept-alive connection to 127.0.0.1, opened again when the server
// has closed it (its idle time-out) or it broke.
class TPageClient {
public:
    struct TAnswer {
        int Status = 0;  // 0: no whole answer
        std::string Body;
        double Ms = 0;  // from sending the request to the answer's last byte
    };

    explicit TPageClient(int port) : Port(port) {}
    ~TPageClient();
    TPageClient(const TPageClient&) = delete;
    TPageClient& operator=(const TPageClient&) = delete;

    TAnswer Get(const std::string& target);

    // A port of 127.0.0.1 free now, for the page's server: the settings take no port 0,
    // and a fixed one may be taken by another program (or run) on the same machine.
    static int FreePort();

private:
    bool Open();
    void Close();
    // Reads until the answer's head and as many body bytes as Content-Length says.
    TAnswer Read();

    const int Port;
    int Fd = -1;
};
