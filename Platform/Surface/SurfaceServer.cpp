#include "Surface/SurfaceServer.h"

#include "ActivityKit/ActivityStore.h"
#include "Foundation/JsonWriter.h"
#include "Surface/IconData.h"
#include "Surface/StoreWriter.h"
#include "Surface/SurfaceAccess.h"
#include "Surface/SurfacePage.h"
#include "Workspace/OpenURL.h"
#include "Workspace/Workspace.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sstream>

namespace platform::surface {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

void closeOnExec(int fd)
{
    // Openers and the extension are spawned from this process; they must not
    // keep the server's sockets open after it ends.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One activity as the page last saw it.
struct Shown {
    ActivityRecord record;
    RenderedPresentations presentations;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Parser = http::request_parser<http::string_body>;

constexpr std::size_t headerLimit = 16 * 1024;
constexpr std::size_t bodyLimit = 64 * 1024;

void configure(Parser& parser)
{
    parser.header_limit(headerLimit);
    parser.body_limit(bodyLimit);
}

Response answer(
    unsigned version, http::status status, std::string body, std::string_view type = "application/json")
{
    Response response {status, version};
    response.set(http::field::server, "activityctl");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.body() = std::move(body);
    return response;
}

Response jsonAnswer(const Request& request, http::status status, const json::value& value)
{
    return answer(request.version(), status, platform::jsonText(value));
}

Response refusal(unsigned version, http::status status, std::string_view why)
{
    return answer(version, status, platform::jsonText(json::object {{"error", why}}));
}

Response refusal(const Request& request, http::status status, std::string_view why)
{
    return refusal(request.version(), status, why);
}

// How a request that does not read is answered; none where the client went
// away or fell silent, and there is no one to answer.
std::optional<std::pair<http::status, std::string_view>> parseFailure(const boost::system::error_code& ec)
{
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return std::pair {http::status::request_header_fields_too_large, "the request's header is too large"};
    if (ec == http::error::body_limit)
        return std::pair {http::status::payload_too_large, "the request's body is too large"};
    if (ec == http::error::end_of_stream || ec == http::error::partial_message)
        return std::nullopt;
    if (ec.category() == make_error_code(http::error::bad_method).category())
        return std::pair {http::status::bad_request, "the request does not read as HTTP"};
    return std::nullopt;
}

Response parseFailureAnswer(std::pair<http::status, std::string_view> failure)
{
    Response response = refusal(11, failure.first, failure.second);
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

// What the user calls the activity's application: the attributes' "name",
// where they have one.
std::string applicationName(const ActivityRecord& record)
{
    boost::system::error_code ec;
    json::value attributes = json::parse(record.attributes, ec);
    if (!ec && attributes.is_object())
        if (auto* name = attributes.as_object().if_contains("name"); name && name->is_string())
            if (!name->get_string().empty())
                return std::string(name->get_string());
    return record.type;
}

// The desktop's generic application icon, for an activity whose
// presentations show none of their own.
const std::string& genericApplicationIcon()
{
    static const std::string uri = iconDataUri(Workspace::shared().iconForFile("").path).value_or("");
    return uri;
}

std::string eventStreamHead()
{
    return "HTTP/1.1 200 OK\r\nServer: activityctl\r\nContent-Type: text/event-stream\r\n"
           "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n"
           "retry: 1000\n\n";
}

// One event of the stream: the data's JSON has no line breaks.
std::string event(std::string_view name, const json::value& data)
{
    return "event: " + std::string(name) + "\ndata: " + platform::jsonText(data) + "\n\n";
}

} // namespace

struct SurfaceServer::State : std::enable_shared_from_this<State> {
    asio::io_context& context;
    ActivityStore& store;
    Presenter presenter;
    Opener opener;
    SurfaceLimits limits;
    tcp::acceptor acceptor;
    std::optional<SurfaceAccess> access;
    StoreWriter writer;
    std::size_t connections = 0;
    bool stopping = false;

    // What the page is shown, refreshed when the store's revision moves; a
    // page that polls also gets a fresh list every couple of seconds, since
    // staleness and the end of an ended activity's time on screen come with
    // time alone (event streams hear of those from the store watch).
    std::vector<Shown> shown;
    std::int64_t generation = 0;
    std::optional<std::int64_t> revision;
    std::chrono::steady_clock::time_point listedAt;
    static constexpr auto relistEvery = std::chrono::seconds(2);
    // Every event stream waits on this timer; a change cancels the waits.
    asio::steady_timer changed;

    // Opens left in this second's budget.
    double opensLeft;
    std::chrono::steady_clock::time_point opensCountedAt = std::chrono::steady_clock::now();

    State(asio::io_context& c, ActivityStore& s, Presenter p, Opener o, std::uint16_t port, SurfaceLimits l)
        : context(c)
        , store(s)
        , presenter(std::move(p))
        , opener(std::move(o))
        , limits(l)
        , acceptor(c)
        , writer(s.folder())
        , changed(c, asio::steady_timer::time_point::max())
        , opensLeft(l.opensPerSecond)
    {
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor.open(endpoint.protocol());
        closeOnExec(acceptor.native_handle());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        access.emplace(acceptor.local_endpoint().port());
        // Open the reading connection now: a first open sets up the store,
        // which would wait for another process's write lock mid-request.
        (void)store.problem();
    }

    // Brings `shown` up to date with the store; true when the page would
    // see a change. Raises ActivityError when the store cannot be read.
    bool refresh(bool relist = false)
    {
        auto now = std::chrono::steady_clock::now();
        std::int64_t current = store.revision();
        if (!relist && revision && *revision == current && now - listedAt < relistEvery)
            return false;
        std::vector<ActivityRecord> records = store.onScreen();
        std::vector<Shown> next;
        bool moved = records.size() != shown.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            auto same = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) {
                return s.record.id == record.id && s.record.attributes == record.attributes &&
                    s.record.contentState == record.contentState;
            });
            if (same != shown.end()) {
                moved =
                    moved || same->record.state != record.state || same != shown.begin() + std::ptrdiff_t(i);
                next.push_back({std::move(record), same->presentations});
                continue;
            }
            moved = true;
            next.push_back({record, present(record)});
        }
        shown = std::move(next);
        revision = current;
        listedAt = now;
        if (moved)
            ++generation;
        return moved;
    }

    RenderedPresentations present(const ActivityRecord& record)
    {
        RenderedPresentations presentations;
        extension::ExtensionAnswer answer = presenter(record.attributes, record.contentState);
        if (!answer.line) {
            presentations.error = answer.error;
            return presentations;
        }
        boost::system::error_code ec;
        json::value envelope = json::parse(*answer.line, ec);
        if (ec)
            presentations.error = "the widget extension's answer is not JSON";
        else
            presentations = renderPresentations(envelope);
        return presentations;
    }

    json::object activitiesJson() const
    {
        json::array list;
        for (const auto& s : shown) {
            json::object a;
            a["id"] = s.record.id;
            a["type"] = s.record.type;
            a["activityState"] = std::string(toString(s.record.state));
            a["name"] = applicationName(s.record);
            a["icon"] = s.presentations.appIcon.empty() ? genericApplicationIcon() : s.presentations.appIcon;
            if (!s.presentations.error.empty()) {
                a["error"] = s.presentations.error;
            } else {
                a["lockScreen"] = s.presentations.lockScreen;
                a["expanded"] = s.presentations.expanded;
                a["compact"] = s.presentations.compact;
                a["minimal"] = s.presentations.minimal;
            }
            list.push_back(std::move(a));
        }
        return {{"generation", generation}, {"activities", std::move(list)}};
    }

    static std::string_view pathOf(const Request& request)
    {
        std::string_view target = request.target();
        return target.substr(0, target.find('?'));
    }

    static std::string_view queryOf(const Request& request)
    {
        std::string_view target = request.target();
        std::size_t mark = target.find('?');
        return mark == std::string_view::npos ? std::string_view {} : target.substr(mark + 1);
    }

    bool admitted(const Request& request) const
    {
        if (access->presentsSecret(queryOf(request)))
            return true;
        auto [first, last] = request.equal_range(http::field::cookie);
        for (auto field = first; field != last; ++field)
            if (access->admits({}, field->value()))
                return true;
        return false;
    }

    // The answer for a request that may not go further, or none.
    std::optional<Response> gate(const Request& request) const
    {
        if (!access->hostIsOurs(request[http::field::host]))
            return refusal(request, http::status::forbidden, "this server answers only to its own address");
        if (!admitted(request)) {
            if (pathOf(request) == "/")
                return answer(request.version(), http::status::forbidden,
                    "Open the address that activityctl serve printed: it carries this run's secret.\n",
                    "text/plain; charset=utf-8");
            return refusal(request, http::status::forbidden, "the request lacks this run's secret");
        }
        return std::nullopt;
    }

    bool isEventStream(const Request& request) const
    {
        return pathOf(request) == "/api/events" && request.method() == http::verb::get;
    }

    asio::awaitable<Response> handle(const Request& request)
    {
        if (auto refused = gate(request))
            co_return *refused;

        std::string_view path = pathOf(request);
        std::string_view query = queryOf(request);

        if (path == "/" || path == "/index.html") {
            if (request.method() != http::verb::get && request.method() != http::verb::head)
                co_return refusal(request, http::status::method_not_allowed, "only GET here");
            if (access->presentsSecret(query)) {
                // The secret buys a session; the address bar, the history
                // and any copy of the page's address lose the secret.
                Response response = answer(request.version(), http::status::see_other, {}, "text/plain");
                response.set(http::field::location, "/");
                response.set(http::field::set_cookie, access->sessionCookie());
                co_return response;
            }
            std::string nonce = randomToken(16);
            Response response = answer(request.version(), http::status::ok,
                surfacePage(access->pageKey(), nonce), "text/html; charset=utf-8");
            response.set("Content-Security-Policy", surfacePagePolicy(nonce));
            response.set("X-Frame-Options", "DENY");
            co_return response;
        }
        if (path == "/api/activities" || path == "/api/events") {
            if (request.method() != http::verb::get)
                co_return refusal(request, http::status::method_not_allowed, "only GET here");
            try {
                refresh();
            } catch (const std::exception& e) {
                co_return refusal(request, http::status::service_unavailable, e.what());
            }
            if (path == "/api/events") // only without a stream (answerBytes): the first event
                co_return answer(request.version(), http::status::ok, event("activities", activitiesJson()),
                    "text/event-stream");
            auto since = queryValue(query, "since");
            if (since && *since == std::to_string(generation))
                co_return jsonAnswer(request, http::status::ok,
                    json::object {{"generation", generation}, {"unchanged", true}});
            co_return jsonAnswer(request, http::status::ok, activitiesJson());
        }
        if (path == "/api/open" || path == "/api/dismiss") {
            if (request.method() != http::verb::post)
                co_return refusal(request, http::status::method_not_allowed, "only POST here");
            if (!access->originIsOurs(request[http::field::origin]))
                co_return refusal(
                    request, http::status::forbidden, "requests must come from the surface's own page");
            if (!constantTimeEqual(request["X-Surface-Token"], access->pageKey()))
                co_return refusal(request, http::status::forbidden, "the request lacks the page's key");
            boost::system::error_code ec;
            json::value body = json::parse(request.body(), ec);
            const json::object* o = ec ? nullptr : body.if_object();
            const json::string* id = o && o->contains("id") ? o->at("id").if_string() : nullptr;
            if (!id)
                co_return refusal(request, http::status::bad_request, "the request names no activity");
            std::string activity(*id);
            if (path == "/api/open")
                co_return co_await open(request, activity, *o);
            co_return co_await dismiss(request, activity);
        }
        co_return refusal(request, http::status::not_found, "nothing here");
    }

    bool takeOpen()
    {
        auto now = std::chrono::steady_clock::now();
        double rate = limits.opensPerSecond;
        opensLeft =
            std::min(rate, opensLeft + std::chrono::duration<double>(now - opensCountedAt).count() * rate);
        opensCountedAt = now;
        if (opensLeft < 1)
            return false;
        opensLeft -= 1;
        return true;
    }

    asio::awaitable<Response> open(const Request& request, std::string id, const json::object& body)
    {
        const json::string* url = body.contains("url") ? body.at("url").if_string() : nullptr;
        if (!url)
            co_return refusal(request, http::status::bad_request, "the request names no URL");
        try {
            refresh();
        } catch (const std::exception& e) {
            co_return refusal(request, http::status::service_unavailable, e.what());
        }
        auto activity =
            std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.record.id == id; });
        if (activity == shown.end())
            co_return refusal(request, http::status::not_found, "no such activity on screen");
        // Only what the activity itself offers is opened, never a URL a
        // request made up.
        const auto& offered = activity->presentations.destinations;
        if (std::find(offered.begin(), offered.end(), std::string_view(*url)) == offered.end())
            co_return refusal(
                request, http::status::unprocessable_entity, "the activity offers no such link");
        if (!takeOpen())
            co_return refusal(request, http::status::too_many_requests, "too many links opened at once");
        OpenURLResult opened = opener(*url);
        if (!opened.started)
            co_return refusal(request, http::status::bad_gateway, opened.error);
        // (Named, not a temporary of the co_await: GCC 12 destroys such
        // temporaries twice.)
        std::function<void(ActivityStore&)> record = [id, u = std::string(*url)](
                                                         ActivityStore& s) { s.recordOpen(id, u); };
        auto journaled =
            co_await writer.run(context.get_executor(), std::move(record), limits.storeWriteBound);
        if (!journaled)
            co_return refusal(request, http::status::service_unavailable,
                "opened, but the store is busy: the journal may miss it");
        if (!journaled->empty())
            co_return refusal(request, http::status::internal_server_error,
                "opened, but the journal could not record it: " + *journaled);
        co_return jsonAnswer(request, http::status::ok, json::object {{"opened", *url}});
    }

    asio::awaitable<Response> dismiss(const Request& request, std::string id)
    {
        try {
            refresh();
        } catch (const std::exception& e) {
            co_return refusal(request, http::status::service_unavailable, e.what());
        }
        if (std::none_of(shown.begin(), shown.end(), [&](const Shown& s) { return s.record.id == id; }))
            co_return refusal(request, http::status::conflict, "no such activity on screen");
        std::function<void(ActivityStore&)> write = [id](ActivityStore& s) { s.dismiss(id); };
        auto outcome = co_await writer.run(context.get_executor(), std::move(write), limits.storeWriteBound);
        if (!outcome)
            co_return refusal(request, http::status::service_unavailable,
                "the store is busy; the activity may still be dismissed when it frees up");
        if (!outcome->empty())
            co_return refusal(request, http::status::service_unavailable, *outcome);
        co_return jsonAnswer(request, http::status::ok, json::object {{"dismissed", id}});
    }

    void notify() { changed.cancel(); }

    void storeChanged()
    {
        bool moved = false;
        try {
            moved = refresh(true);
        } catch (const std::exception&) {
            // An unreadable store: the streams keep what they have; the
            // next change tries again.
        }
        if (moved)
            notify();
    }

    asio::awaitable<void> events(beast::tcp_stream& stream)
    {
        std::string unreadable;
        try {
            refresh();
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
        std::string out = eventStreamHead();
        std::optional<std::int64_t> sent;
        asio::steady_timer heartbeat(context);
        while (!stopping) {
            if (sent != generation) {
                out += event("activities", activitiesJson());
                sent = generation;
            }
            if (!out.empty()) {
                stream.expires_after(limits.bodyDeadline);
                auto [ec, n] = co_await asio::async_write(
                    stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
                if (ec)
                    co_return;
                out.clear();
            }
            // A change made while the write was in flight signalled nobody:
            // send it now rather than sleep until the next one or the
            // heartbeat.
            if (sent != generation)
                continue;
            stream.expires_never();
            heartbeat.expires_after(limits.eventHeartbeat);
            auto woke = co_await (changed.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                heartbeat.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (woke.index() == 1)
                out = ":\n\n";
        }
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        auto self = shared_from_this();
        ++connections;
        struct Leave {
            std::size_t& count;
            ~Leave() { --count; }
        } leave {connections};

        closeOnExec(socket.native_handle());
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            Parser parser;
            configure(parser);
            stream.expires_after(limits.headerDeadline);
            auto [ec, n] =
                co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (!ec && !parser.is_done()) {
                stream.expires_after(limits.bodyDeadline);
                std::tie(ec, n) =
                    co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            }
            if (ec) {
                if (auto failure = parseFailure(ec)) {
                    Response response = parseFailureAnswer(*failure);
                    stream.expires_after(limits.bodyDeadline);
                    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
                }
                break;
            }
            Request request = parser.release();
            if (isEventStream(request) && !gate(request)) {
                co_await events(stream);
                break;
            }
            Response response = co_await handle(request);
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            if (request.method() == http::verb::head)
                response.body().clear();
            stream.expires_after(limits.bodyDeadline);
            auto [wec, wn] =
                co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
            if (wec || !response.keep_alive())
                break;
        }
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> listen()
    {
        auto self = shared_from_this();
        asio::steady_timer pause(context);
        auto backoff = std::chrono::milliseconds(0);
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            if (ec) {
                // Out of descriptors (EMFILE, ENFILE) or another resource: the
                // connection stays queued and accept would fail again at once.
                // Wait, longer each time, until descriptors free up.
                if (ec == asio::error::connection_aborted)
                    continue;
                backoff =
                    std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
                pause.expires_after(backoff);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            backoff = std::chrono::milliseconds(0);
            if (connections >= limits.connections) {
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            asio::co_spawn(context, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<std::string> answerBytes(std::string bytes)
    {
        auto self = shared_from_this();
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
        Response response = co_await handle(request);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        out << response;
        co_return out.str();
    }
};

SurfaceServer::SurfaceServer(asio::io_context& context, ActivityStore& store, Presenter presenter,
    Opener opener, std::uint16_t port, SurfaceLimits limits)
    : state_(std::make_shared<State>(context, store, std::move(presenter), std::move(opener), port, limits))
{
}

SurfaceServer::~SurfaceServer()
{
    stop();
}

std::uint16_t SurfaceServer::port() const
{
    return state_->access->port();
}

std::string SurfaceServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

std::string SurfaceServer::address() const
{
    return origin() + "/?token=" + token();
}

const std::string& SurfaceServer::token() const
{
    return state_->access->secret();
}

void SurfaceServer::start()
{
    asio::co_spawn(state_->context, state_->listen(), asio::detached);
}

void SurfaceServer::stop()
{
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    state_->stopping = true;
    state_->notify();
}

void SurfaceServer::storeChanged()
{
    state_->storeChanged();
}

asio::awaitable<std::string> SurfaceServer::answerBytes(std::string bytes)
{
    return state_->answerBytes(std::move(bytes));
}

} // namespace platform::surface
