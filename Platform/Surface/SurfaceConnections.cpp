/*
 * Accepts loopback connections, admits those of this process's own user and serves each in a
 * coroutine. listen checks the peer, makes room and puts the connection in table_; session then
 * reads and answers its requests until either side ends it, or hands the stream to events for live
 * updates. open_ and unproven_ count the table's connections that are not evicted; a connection is
 * unproven until the gate first admits one of its requests, and until then it can be evicted for a
 * newer one. Nothing here takes a lock, so the context must run one handler at a time.
 */
#include "Surface/SurfaceConnections.h"

#include "Surface/LoopbackPeer.h"
#include "Surface/SurfaceHttp.h"
#include "Surface/SurfaceModel.h"
#include "Surface/SurfaceRoutes.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace platform::surface {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Keeps the descriptor from passing to programs this process starts. The other flags are read
// first and kept.
void closeOnExec(int fd)
{
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

namespace {

// Closes with a reset rather than a goodbye: nothing is owed to a
// connection closed unread, and a reset leaves no TIME_WAIT entry behind to
// lengthen the kernel's table that every later connection is looked up in.
void reset(tcp::socket& socket)
{
    boost::system::error_code ignored;
    // Lingering for zero seconds is what turns the close into a reset, so it has to be set before
    // it.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

} // namespace

// changed_ is a timer that never runs out by itself: it serves as a signal, and cancelling it
// wakes whoever waits.
SurfaceConnections::SurfaceConnections(asio::io_context& context, std::vector<tcp::acceptor> acceptors,
    SurfaceRoutes& routes, SurfaceModel& model, SurfaceLimits limits)
    : context_(context)
    , acceptors_(std::move(acceptors))
    , routes_(routes)
    , model_(model)
    , limits_(limits)
    , changed_(context, asio::steady_timer::time_point::max())
{
    // At least one place, or makeRoom could never succeed, and no more than there are in all.
    // std::clamp needs limits.connections to be at least 1.
    limits_.unprovenConnections = std::clamp<std::size_t>(limits_.unprovenConnections, 1, limits_.connections);
}

// Each coroutine holds a copy of keepAlive, so what it owns lives until the last one ends. The
// loops also hold references into acceptors_, which must not grow or shrink from here on.
void SurfaceConnections::start(std::shared_ptr<void> keepAlive)
{
    for (auto& acceptor : acceptors_)
        asio::co_spawn(context_, listen(acceptor, keepAlive), asio::detached);
}

void SurfaceConnections::stop()
{
    boost::system::error_code ignored;
    for (auto& acceptor : acceptors_)
        acceptor.close(ignored);
    // Set before the signal, so that an event stream woken by it sees the flag and ends. Other
    // sessions are not cut off; they end by themselves or at their deadlines.
    stopping_ = true;
    changed();
}

// Wakes those waiting at this moment and leaves no trace for anyone else, which is why events
// compares generations before it sleeps.
void SurfaceConnections::changed()
{
    changed_.cancel();
}

// No owner found counts as not ours, so a failed look-up refuses the connection.
bool SurfaceConnections::peerIsOurs(const tcp::socket& socket) const
{
    boost::system::error_code peerError, ourError;
    tcp::endpoint peer = socket.remote_endpoint(peerError);
    tcp::endpoint us = socket.local_endpoint(ourError);
    if (peerError || ourError)
        return false; // gone already
    auto owner = peers_.owner(peer, us);
    return owner && *owner == ::geteuid();
}

bool SurfaceConnections::isUnproven(const Connection& c)
{
    return !c.proven && !c.evicted;
}

// Tells a connection that has sent part of a request from one still silent; makeRoom gives up the
// former first.
bool SurfaceConnections::isBegun(const Connection& c)
{
    // The parser takes the request line as soon as it is whole; what comes
    // after it waits in the buffer until the header is.
    return isUnproven(c) && ((c.parser && c.parser->got_some()) || c.buffer.size() > 0);
}

std::size_t SurfaceConnections::begun() const
{
    return std::size_t(std::count_if(table_.begin(), table_.end(), isBegun));
}

// Evicts until both counts are below their limits: first a connection with a request begun, then a
// silent one, each time the earliest in the table. Proven connections are never chosen, so when
// they fill all the places the answer is false. Each eviction lowers both counts, so the loop
// ends.
bool SurfaceConnections::makeRoom()
{
    while (unproven_ >= limits_.unprovenConnections || open_ >= limits_.connections) {
        auto victim = std::find_if(table_.begin(), table_.end(), isBegun);
        if (victim == table_.end())
            victim = std::find_if(table_.begin(), table_.end(), isUnproven);
        if (victim == table_.end())
            return false;
        evict(*victim);
    }
    return true;
}

// The entry stays in the table, because its session still uses it and removes it on the way out.
// The flag keeps it from being chosen, and counted down, a second time.
void SurfaceConnections::evict(Connection& connection)
{
    // Its loop sees its read fail and ends; it counts no more from now.
    connection.evicted = true;
    --open_;
    --unproven_;
    reset(connection.stream.socket());
}

// Undoes the counts that still stand: an evicted connection has given up both already, a proven
// one its unproven place. The erase destroys the stream, so nothing may use the entry afterwards.
void SurfaceConnections::leave(Entry entry)
{
    if (!entry->evicted) {
        --open_;
        if (!entry->proven)
            --unproven_;
    }
    table_.erase(entry);
}

asio::awaitable<void> SurfaceConnections::listen(tcp::acceptor& acceptor, std::shared_ptr<void> keepAlive)
{
    asio::steady_timer pause(context_);
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // The second test is for a stop during the pause below: the next accept then fails because
        // the acceptor is closed, not because it was aborted.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec) {
            // Out of descriptors (EMFILE, ENFILE) or another resource: the
            // connection stays queued and accept would fail again at once.
            // Wait, longer each time, until descriptors free up.
            if (ec == asio::error::connection_aborted)
                continue;
            // Doubling from zero needs the lower bound to get going: 10 ms, 20, 40 and so on to
            // 640, then 1000 each time. A successful accept starts it over.
            backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
            pause.expires_after(backoff);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        closeOnExec(socket.native_handle());
        // The peer is checked first, so that another user's connection cannot push out one of
        // ours.
        if (!peerIsOurs(socket) || !makeRoom()) {
            reset(socket);
            continue;
        }
        // Entered and counted before the session starts, since the session's end takes both back.
        Entry entry = table_.emplace(table_.end(), std::move(socket));
        ++open_;
        ++unproven_;
        asio::co_spawn(context_, session(entry, keepAlive), asio::detached);
    }
}

// Keeps the connection for as long as the client reads and the surface runs. It sends the whole
// list of activities at first and again whenever the model's generation has moved.
asio::awaitable<void> SurfaceConnections::events(beast::tcp_stream& stream)
{
    // The message is carried out of the handler because co_await is not allowed inside a catch
    // block.
    std::string unreadable;
    try {
        model_.refresh();
    } catch (const std::exception& e) {
        unreadable = e.what();
    }
    if (!unreadable.empty()) {
        Response response = refusal(11, http::status::service_unavailable, unreadable);
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    // The head goes out in one write with the first event: sent is empty, so the first pass always
    // adds the activities.
    std::string out = eventStreamHead();
    std::optional<std::int64_t> sent;
    asio::steady_timer heartbeat(context_);
    while (!stopping_) {
        if (sent != model_.generation()) {
            out += event("activities", model_.activitiesJson());
            sent = model_.generation();
        }
        if (!out.empty()) {
            // A client that stops reading is dropped when this runs out, instead of holding the
            // write forever.
            stream.expires_after(limits_.bodyDeadline);
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            out.clear();
        }
        // A change made while the write was in flight signalled nobody:
        // send it now rather than sleep until the next one or the heartbeat.
        if (sent != model_.generation())
            continue;
        stream.expires_never();
        heartbeat.expires_after(limits_.eventHeartbeat);
        // Whichever finishes first cancels the other. Index 1 is the heartbeat: it sends a comment
        // line, which event stream readers ignore but which makes a vanished client show as a
        // failed write. After a signal out stays empty, and the loop looks at stopping_ and the
        // generation again.
        auto woke = co_await (changed_.async_wait(asio::as_tuple(asio::use_awaitable)) ||
            heartbeat.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woke.index() == 1)
            out = ":\n\n";
    }
}

// Serves one request after another on the connection. The buffer lives in the entry across them,
// since a read may bring in the start of the next request.
asio::awaitable<void> SurfaceConnections::session(Entry entry, [[maybe_unused]] std::shared_ptr<void> keepAlive)
{
    // Declared first, so that it goes last, after everything that uses the
    // stream; it runs too when the context is destroyed with this suspended.
    struct Leave {
        SurfaceConnections& connections;
        Entry entry;
        ~Leave() { connections.leave(entry); }
    } leave {*this, entry};

    beast::tcp_stream& stream = entry->stream;
    beast::flat_buffer& buffer = entry->buffer;
    while (!entry->evicted) {
        // Each request needs a new parser; it is kept in the entry, where isBegun can see how far
        // it has got.
        Parser& parser = entry->parser.emplace();
        configure(parser);
        stream.expires_after(limits_.headerDeadline);
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        // The body gets a deadline of its own, apart from the header's. A request without one is
        // done already and skips this read.
        if (!ec && !parser.is_done()) {
            stream.expires_after(limits_.bodyDeadline);
            std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        }
        // An eviction may have closed the socket during the wait, so it is tested before anything
        // is written.
        if (entry->evicted)
            break;
        if (ec) {
            // Some read errors have an answer to send first; the rest just end the connection.
            if (auto failure = parseFailure(ec)) {
                Response response = parseFailureAnswer(*failure);
                stream.expires_after(limits_.bodyDeadline);
                co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
            }
            break;
        }
        Request request = parser.release();
        // The request has been moved out, so the connection no longer counts as begun on its
        // account. The parser reference above is dead from here.
        entry->parser.reset();
        // An empty result means admitted. A refused request still goes to handle for its answer,
        // but leaves the connection unproven and open to eviction.
        bool admitted = !routes_.gate(request);
        // Done once per connection: a second decrement on a later request would take away another
        // connection's count.
        if (admitted && !entry->proven) {
            entry->proven = true;
            --unproven_;
        }
        if (admitted && SurfaceRoutes::isEventStream(request)) {
            // The stream's reply has no end that another request could follow, so the connection
            // closes after it.
            co_await events(stream);
            break;
        }
        Response response = co_await routes_.handle(request);
        if (entry->evicted)
            break;
        response.keep_alive(request.keep_alive());
        // Sets Content-Length from the full body, so it must come before the body is cleared for
        // HEAD, whose answer carries the length but no content.
        response.prepare_payload();
        if (request.method() == http::verb::head)
            response.body().clear();
        stream.expires_after(limits_.bodyDeadline);
        auto [wec, wn] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (wec || !response.keep_alive())
            break;
    }
    // Ends our side in the ordinary way, so that the client gets the last answer whole. An evicted
    // socket is closed already.
    if (!entry->evicted) {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

} // namespace platform::surface
