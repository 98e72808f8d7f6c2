#pragma once
// The live surface's HTTP server, on 127.0.0.1 only.
//
//   GET  /?token=SECRET          the live page (and the session cookie)
//   GET  /api/events             the activities on screen, rendered, as
//                                Server-Sent Events: one "activities" event
//                                now and one whenever they change
//   GET  /api/activities?since=G the same, for a page that polls; just
//                                {"generation": G, "unchanged": true} while
//                                nothing changed since generation G
//   POST /api/open    {"id", "url"}  opens one of that activity's URLs
//   POST /api/dismiss {"id"}         dismisses it as the user would
//
// Nothing is served without this run's secret or the session cookie that
// the first visit with the secret sets (see SurfaceAccess.h): every path
// answers 403. The two POSTs also need the page's own origin and key.
//
// The server runs on the io_context it is given, on that context's thread.
// It follows the store when told to (storeChanged(), from a store watch)
// and pushes what changed to every open event stream. Writes to the store
// run on a thread of their own, so a busy store holds up only the request
// that writes: it is answered when the store frees up, or with 503 after a
// bound. Connections are capped, a request's header must arrive within a
// few seconds, a malformed request gets its 400, 413 or 431 before the
// connection closes, and running out of descriptors backs off instead of
// spinning. URLs open at a few a second at most; a burst beyond gets 429.

#include "Extension/ExtensionClient.h"
#include "Surface/PresentationPage.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class ActivityStore;
struct OpenURLResult;
} // namespace platform

namespace platform::surface {

struct SurfaceLimits {
    // Connections served at once; more are closed at once.
    std::size_t connections = 64;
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

class SurfaceServer {
public:
    // Asks the widget extension for an activity's presentations.
    using Presenter =
        std::function<extension::ExtensionAnswer(const std::string& attributes, const std::string& contentState)>;
    // Opens a URL (platform::openURL, or a test's recorder).
    using Opener = std::function<OpenURLResult(std::string_view url)>;

    // Listens on 127.0.0.1:`port` (0: a free port). Throws
    // boost::system::system_error when the port cannot be had.
    SurfaceServer(boost::asio::io_context& context, ActivityStore& store, Presenter presenter, Opener opener,
        std::uint16_t port = 0, SurfaceLimits limits = {});
    // Stops (see stop()); destroy it when the context no longer runs.
    ~SurfaceServer();
    SurfaceServer(const SurfaceServer&) = delete;
    SurfaceServer& operator=(const SurfaceServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT/?token=SECRET": the address to open.
    std::string address() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // This run's secret.
    const std::string& token() const;

    // Starts accepting connections; they are served while the context runs.
    void start();
    // Stops accepting; open connections end with the context.
    void stop();

    // The store may have changed (or time made an activity stale): brings
    // the activities up to date and pushes them to the event streams when
    // they changed. Call on the context's thread.
    void storeChanged();

    // Answers one request given as the bytes a client sends, as a
    // connection would, without a socket: the whole answer's bytes. For
    // fuzzing and tests; call on the context's thread (the awaitable may
    // wait for the store's writer).
    boost::asio::awaitable<std::string> answerBytes(std::string bytes);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::surface
