#pragma once

#include <string>

// The listening socket for the web server on `address` ("" or "0.0.0.0": every IPv4
// address of the host; IPv6 in brackets, "[::1]", as the metrics settings write it) and
// `port` (0: any free one): non-blocking, closed on exec. Opened here rather than by the
// library, which only says that it failed: the caller learns why, in German words a user
// can act on (error), and gets -1.
int OpenWebListener(const std::string& address, int port, std::string& error);
