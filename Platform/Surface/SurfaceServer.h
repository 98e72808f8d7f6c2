#pragma once
// The live surface's HTTP server, on 127.0.0.1 only.
//
//   GET  /                       the live page
//   GET  /api/activities?since=G the activities on screen, rendered; just
//                                {"generation": G, "unchanged": true} while
//                                nothing changed since generation G
//   POST /api/open    {"id", "url"}  opens one of that activity's URLs
//   POST /api/dismiss {"id"}         dismisses it as the user would
//
// The two POSTs are accepted only with the run's token in the
// X-Surface-Token header and the page's own origin in Origin; anything
// else is refused with 403 and changes nothing. Every request must name
// this server in Host, which keeps pages of other sites from reading it
// through a rebound DNS name.
//
// The server runs on the io_context it is given; requests are handled one
// at a time on that context's thread.

#include "Surface/ExtensionClient.h"
#include "Surface/PresentationPage.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ActivityStore;
struct OpenURLResult;
} // namespace platform

namespace platform::surface {

class SurfaceServer {
public:
    // Asks the widget extension for an activity's presentations.
    using Presenter =
        std::function<ExtensionAnswer(const std::string& attributes, const std::string& contentState)>;
    // Opens a URL (platform::openURL, or a test's recorder).
    using Opener = std::function<OpenURLResult(std::string_view url)>;

    // Listens on 127.0.0.1:`port` (0: a free port). Throws
    // boost::system::system_error when the port cannot be had.
    SurfaceServer(boost::asio::io_context& context, ActivityStore& store, Presenter presenter, Opener opener,
        std::uint16_t port = 0);
    ~SurfaceServer();
    SurfaceServer(const SurfaceServer&) = delete;
    SurfaceServer& operator=(const SurfaceServer&) = delete;

    std::uint16_t port() const;
    std::string address() const; // "http://127.0.0.1:PORT/"
    const std::string& token() const;

    // Starts accepting connections; they are served while the context runs.
    void start();
    // Stops accepting; open connections end with the context.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A fresh random token, as hex (from the kernel's random source).
std::string randomToken(std::size_t bytes = 24);

} // namespace platform::surface
