#pragma once
// The live page's connections: accepting them, the one check made before a
// byte is read (the peer must be one of the user's own processes), the
// table that caps them, and the loop of each (requests read within their
// deadlines and answered by the routes, one after another, or an event
// stream kept open).
//
// Loopback TCP says nothing of who connected, so the peer's user comes from
// the kernel's table of sockets (LoopbackPeer.h); a connection of any other
// user, or one whose peer cannot be found, is reset at once.
//
// A connection starts unproven and is proven once one of its requests has
// passed the gate. Unproven connections have a small cap of their own
// inside the whole: when a new one finds no room, an unproven one is closed
// for it, first the oldest of those that began a request and left it
// unfinished, else the oldest. A flood of connections that never finish
// their header thus keeps cycling through a few places, while a new
// connection of the page's, whose request may take a moment to arrive but
// then arrives whole, is not the one closed; and proven connections (the
// page's kept-alive ones and its event stream) are never closed for room.
//
// Everything here runs on the context's one thread.

#include "Surface/LoopbackPeer.h"
#include "Surface/SurfaceHttp.h"
#include "Surface/SurfaceLimits.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace platform::surface {

class SurfaceModel;
class SurfaceRoutes;

// Marks a descriptor close-on-exec: openers and the extension are spawned
// from this process, and must not keep the server's sockets open after it
// ends.
void closeOnExec(int fd);

class SurfaceConnections {
public:
    SurfaceConnections(boost::asio::io_context& context, std::vector<boost::asio::ip::tcp::acceptor> acceptors,
        SurfaceRoutes& routes, SurfaceModel& model, SurfaceLimits limits);

    // Starts accepting on every acceptor. Each connection's loop holds
    // `keepAlive` (what owns this object and the routes) until it ends, so
    // that a loop still suspended when its owner goes can end safely.
    void start(std::shared_ptr<void> keepAlive);
    // Stops accepting, and ends the event streams; other open connections
    // end with the context.
    void stop();
    // What the page shows changed: every event stream sends it.
    void changed();

    // Connections open now (closed ones to make room excluded), how many of
    // them have not shown the secret, and of those how many are partway
    // through a request.
    std::size_t open() const { return open_; }
    std::size_t unproven() const { return unproven_; }
    // Unproven connections that began a request and have not finished it.
    std::size_t begun() const;

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket socket)
            : stream(std::move(socket))
        {
        }
        boost::beast::tcp_stream stream;
        // What has arrived of the request being read, and what of it has
        // been read so far.
        boost::beast::flat_buffer buffer;
        std::optional<Parser> parser;
        bool proven = false;
        bool evicted = false;
    };
    using Entry = std::list<Connection>::iterator;
    static bool isUnproven(const Connection& c);
    static bool isBegun(const Connection& c);

    boost::asio::awaitable<void> listen(boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<void> keepAlive);
    boost::asio::awaitable<void> session(Entry entry, std::shared_ptr<void> keepAlive);
    boost::asio::awaitable<void> events(boost::beast::tcp_stream& stream);
    // Whether the peer is one of the user's own processes.
    bool peerIsOurs(const boost::asio::ip::tcp::socket& socket) const;
    // Makes a place for one more connection: false when every place is
    // held by a proven one.
    bool makeRoom();
    void evict(Connection& connection);
    void leave(Entry entry);

    boost::asio::io_context& context_;
    std::vector<boost::asio::ip::tcp::acceptor> acceptors_;
    SurfaceRoutes& routes_;
    SurfaceModel& model_;
    SurfaceLimits limits_;
    LoopbackPeers peers_;
    // Oldest first.
    std::list<Connection> table_;
    std::size_t open_ = 0;
    std::size_t unproven_ = 0;
    bool stopping_ = false;
    // Every event stream waits on this timer; a change cancels the waits.
    boost::asio::steady_timer changed_;
};

} // namespace platform::surface
