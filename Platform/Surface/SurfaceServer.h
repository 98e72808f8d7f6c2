#pragma once
// The live surface's HTTP server, on the loopback address only: the page
// that shows every activity on screen as it changes (SurfaceRoutes.h for
// what it answers, SurfaceAccess.h for who gets in).
//
// It is made of four parts, each in its own file: the page's model (what is
// shown, SurfaceModel.h), the routes and the gate in front of them
// (SurfaceRoutes.h), the connections and their event streams
// (SurfaceConnections.h), and the budget of URL opens
// (Workspace/OpenBudget.h). This object owns them and wires them up.
//
// It listens on 127.0.0.1 and on [::1] at the same port: the page's name
// (*.localhost) resolves to both, and a browser may well try [::1] first, so
// that place is held too rather than left for another user's server to
// take. Where the machine has no IPv6 loopback, IPv4 alone serves.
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

#include "Foundation/Result.h"
#include "Surface/SurfaceLimits.h"
#include "Surface/SurfaceModel.h"
#include "Surface/SurfaceRoutes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ActivityStore;
} // namespace platform

namespace platform::surface {

class SurfaceServer {
public:
    using Presenter = SurfaceModel::Presenter;
    using Opener = SurfaceRoutes::Opener;

    // Listens on `port` of 127.0.0.1 and [::1] (0: a port free on both).
    // Fails, with a description naming the address, when the port cannot be
    // had on either.
    static Result<std::unique_ptr<SurfaceServer>> make(boost::asio::io_context& context, ActivityStore& store,
        Presenter presenter, Opener opener, std::uint16_t port = 0, SurfaceLimits limits = {});

    // Stops (see stop()) and waits for a store write under way; destroy it
    // when the context no longer runs, and before the context.
    ~SurfaceServer();
    SurfaceServer(const SurfaceServer&) = delete;
    SurfaceServer& operator=(const SurfaceServer&) = delete;

    std::uint16_t port() const;
    // "http://NAME.localhost:PORT/?token=SECRET": the address to open.
    std::string address() const;
    // "http://NAME.localhost:PORT"
    std::string origin() const;
    // "NAME.localhost:PORT": what the page's requests name in Host.
    std::string host() const;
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

    // Connections open now, how many have not shown the secret, and of
    // those how many are partway through a request. Call on the context's
    // thread.
    std::size_t openConnections() const;
    std::size_t unprovenConnections() const;
    std::size_t begunConnections() const;

    // Answers one request given as the bytes a client sends, as a
    // connection would, without a socket: the whole answer's bytes. For
    // fuzzing and tests; call on the context's thread (the awaitable may
    // wait for the store's writer).
    boost::asio::awaitable<std::string> answerBytes(std::string bytes);

private:
    struct State;
    explicit SurfaceServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace platform::surface
