#include "Surface/SurfaceServer.h"

#include "ActivityKit/ActivityStore.h"
#include "Surface/StoreWriter.h"
#include "Surface/SurfaceAccess.h"
#include "Surface/SurfaceConnections.h"
#include "Workspace/OpenBudget.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace platform::surface {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string printed(const tcp::endpoint& endpoint)
{
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6())
        address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

// An acceptor listening at `endpoint`, or the system's error.
Result<tcp::acceptor, boost::system::error_code> listenAt(asio::io_context& context, const tcp::endpoint& endpoint)
{
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return ec;
    closeOnExec(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.protocol() == tcp::v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return ec;
    return acceptor;
}

bool noIPv6Loopback(const boost::system::error_code& ec)
{
    return ec == boost::system::errc::address_family_not_supported ||
        ec == boost::system::errc::address_not_available;
}

Error listenError(const tcp::endpoint& endpoint, const boost::system::error_code& ec)
{
    return {"cannot listen on " + printed(endpoint) + ": " + ec.message(), ec.value()};
}

// Acceptors on 127.0.0.1 and [::1] at one port; for port 0, a port free on
// both (another program may hold the IPv6 side of the first free one).
Result<std::vector<tcp::acceptor>> listenOnLoopback(asio::io_context& context, std::uint16_t port)
{
    const auto v4 = asio::ip::address_v4::loopback();
    const auto v6 = asio::ip::address_v6::loopback();
    for (int attempt = 0;; ++attempt) {
        tcp::endpoint first(v4, port);
        auto four = listenAt(context, first);
        if (!four)
            return listenError(first, four.error());
        std::vector<tcp::acceptor> acceptors;
        acceptors.push_back(std::move(*four));
        tcp::endpoint second(v6, acceptors.front().local_endpoint().port());
        auto six = listenAt(context, second);
        if (six) {
            acceptors.push_back(std::move(*six));
            return acceptors;
        }
        if (noIPv6Loopback(six.error()))
            return acceptors;
        if (port != 0 || attempt == 20)
            return listenError(second, six.error());
    }
}

} // namespace

struct SurfaceServer::State {
    State(asio::io_context& context, ActivityStore& store, Presenter presenter, Opener opener,
        std::vector<tcp::acceptor> acceptors, SurfaceLimits limits)
        : context(context)
        , access(acceptors.front().local_endpoint().port())
        , model(store, std::move(presenter))
        , writer(std::make_unique<StoreWriter>(store.folder()))
        , budget(limits.opensPerSecond)
        , routes(context.get_executor(), model, access, *writer, budget, std::move(opener), limits.storeWriteBound)
        , connections(context, std::move(acceptors), routes, model, limits)
    {
    }

    asio::io_context& context;
    SurfaceAccess access;
    SurfaceModel model;
    // Its thread posts each write's outcome to the context: it goes with the
    // server, before the context does (see ~SurfaceServer).
    std::unique_ptr<StoreWriter> writer;
    OpenBudget budget;
    SurfaceRoutes routes;
    SurfaceConnections connections;
};

Result<std::unique_ptr<SurfaceServer>> SurfaceServer::make(asio::io_context& context, ActivityStore& store,
    Presenter presenter, Opener opener, std::uint16_t port, SurfaceLimits limits)
{
    auto acceptors = listenOnLoopback(context, port);
    if (!acceptors)
        return acceptors.error();
    // Open the reading connection now: a first open sets up the store, which
    // would wait for another process's write lock mid-request.
    (void)store.problem();
    try {
        auto state = std::make_shared<State>(
            context, store, std::move(presenter), std::move(opener), std::move(*acceptors), limits);
        return std::unique_ptr<SurfaceServer>(new SurfaceServer(std::move(state)));
    } catch (const std::exception& e) {
        // No random source for the secrets, or no thread for the writer.
        return Error {e.what()};
    }
}

SurfaceServer::SurfaceServer(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

SurfaceServer::~SurfaceServer()
{
    stop();
    // Connections still suspended hold the rest until the context goes, but
    // the writer's thread must be done by then: its last post would race
    // with the context's shutdown. The context no longer runs, so nothing
    // asks the writer for anything again.
    state_->writer.reset();
}

std::uint16_t SurfaceServer::port() const
{
    return state_->access.port();
}

std::string SurfaceServer::origin() const
{
    return state_->access.origin();
}

std::string SurfaceServer::host() const
{
    return state_->access.hostName() + ":" + std::to_string(port());
}

std::string SurfaceServer::address() const
{
    return origin() + "/?token=" + token();
}

const std::string& SurfaceServer::token() const
{
    return state_->access.secret();
}

void SurfaceServer::start()
{
    state_->connections.start(state_);
}

void SurfaceServer::stop()
{
    state_->connections.stop();
}

void SurfaceServer::storeChanged()
{
    bool moved = false;
    try {
        moved = state_->model.refresh(true);
    } catch (const std::exception&) {
        // An unreadable store: the streams keep what they have; the next
        // change tries again.
    }
    if (moved)
        state_->connections.changed();
}

std::size_t SurfaceServer::openConnections() const
{
    return state_->connections.open();
}

std::size_t SurfaceServer::unprovenConnections() const
{
    return state_->connections.unproven();
}

std::size_t SurfaceServer::begunConnections() const
{
    return state_->connections.begun();
}

asio::awaitable<std::string> SurfaceServer::answerBytes(std::string bytes)
{
    auto state = state_;
    Parser parser;
    configure(parser);
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (!ec && used < bytes.size() && !parser.is_done()) {
        std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (n == 0 && !ec)
            break;
        used += n;
    }
    if (ec == http::error::need_more)
        ec = {};
    if (!ec && !parser.is_done())
        parser.put_eof(ec);
    std::ostringstream out;
    if (ec) {
        if (auto failure = parseFailure(ec))
            out << parseFailureAnswer(*failure);
        co_return out.str();
    }
    Request request = parser.release();
    Response response = co_await state->routes.handle(request);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    out << response;
    co_return out.str();
}

} // namespace platform::surface
