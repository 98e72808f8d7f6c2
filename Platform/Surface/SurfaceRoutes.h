#pragma once
// What the live page's server answers, request by request, and the gate in
// front of it. No sockets here: the connection loop reads a request and
// writes what this gives back; tests and the fuzzer call it with requests
// made up in memory.
//
//   GET  /?token=SECRET          the live page (and the session cookie)
//   GET  /api/events             the activities on screen, rendered: here the
//                                first event only (the connection loop keeps
//                                a real stream going)
//   GET  /api/activities?since=G the same, for a page that polls; just
//                                {"generation": G, "unchanged": true} while
//                                nothing changed since generation G
//   POST /api/open    {"id", "url"}  opens one of that activity's URLs
//   POST /api/dismiss {"id"}         dismisses it as the user would
//
// The gate (SurfaceAccess.h): exactly one Host, naming this server; this
// run's secret, or its session under the page's own name; for the POSTs the
// page's origin and key as well.

#include "Surface/SurfaceHttp.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class OpenBudget;
struct OpenURLResult;
} // namespace platform

namespace platform::surface {

class SurfaceAccess;
class SurfaceModel;
class StoreWriter;

class SurfaceRoutes {
public:
    // Opens a URL (platform::openURL, or a test's recorder).
    using Opener = std::function<OpenURLResult(std::string_view url)>;

    // Writes to the store go through `writer` and are answered on `executor`,
    // 503 after `storeWriteBound`; opens take from `budget`.
    SurfaceRoutes(boost::asio::any_io_executor executor, SurfaceModel& model, const SurfaceAccess& access,
        StoreWriter& writer, OpenBudget& budget, Opener opener, std::chrono::milliseconds storeWriteBound);

    // The answer for a request that may not go further, or none: the
    // request is admitted, and its connection has shown the secret.
    std::optional<Response> gate(const Request& request) const;

    // A GET of the event stream, which the connection loop serves itself
    // once the gate lets it through.
    static bool isEventStream(const Request& request);

    // The answer to a request, the gate's included.
    boost::asio::awaitable<Response> handle(const Request& request);

private:
    bool admitted(const Request& request) const;
    Response page(const Request& request) const;
    boost::asio::awaitable<Response> open(const Request& request, std::string id, std::string url);
    boost::asio::awaitable<Response> dismiss(const Request& request, std::string id);

    boost::asio::any_io_executor executor_;
    SurfaceModel& model_;
    const SurfaceAccess& access_;
    StoreWriter& writer_;
    OpenBudget& budget_;
    Opener opener_;
    std::chrono::milliseconds storeWriteBound_;
};

} // namespace platform::surface
