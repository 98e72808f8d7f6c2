#pragma once
// The live page's server's bounds: on connections, on the time a client may
// take, on how long a write waits for the store, and on opens.

#include <chrono>
#include <cstddef>

namespace platform::surface {

struct SurfaceLimits {
    // Connections served at once; past that, one that has not yet shown the
    // secret makes room (the oldest such goes), else the new one is closed.
    std::size_t connections = 64;
    // Of those, connections that have not shown this run's secret or its
    // session yet: a new one past this many closes one such (the oldest with
    // a request begun and unfinished, else the oldest), so that stray or
    // half-written connections never crowd out the page's own.
    std::size_t unprovenConnections = 8;
    // From a connection's start (or its previous answer) to a whole header.
    std::chrono::milliseconds headerDeadline = std::chrono::seconds(5);
    // From the header to the whole body.
    std::chrono::milliseconds bodyDeadline = std::chrono::seconds(10);
    // How long a write waits for a busy store before the answer is 503: a
    // little more than the store's own busy timeout.
    std::chrono::milliseconds storeWriteBound = std::chrono::seconds(6);
    // URL opens: a burst of this many, then this many a second.
    double opensPerSecond = 4;
    // How often an idle event stream gets a comment, to find dead clients.
    std::chrono::milliseconds eventHeartbeat = std::chrono::seconds(20);
};

} // namespace platform::surface
