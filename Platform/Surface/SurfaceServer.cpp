#include "Surface/SurfaceServer.h"

#include "ActivityKit/ActivityStore.h"
#include "Surface/SurfacePage.h"
#include "Workspace/OpenURL.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/random.h>

namespace platform::surface {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

std::string randomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    for (std::size_t done = 0; done < bytes;) {
        ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
        if (n > 0)
            done += std::size_t(n);
        else if (errno != EINTR)
            throw std::runtime_error("no random source for the surface's token");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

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

Response answer(
    const Request& request, http::status status, std::string body, std::string_view type = "application/json")
{
    Response response {status, request.version()};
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
    return answer(request, status, json::serialize(value));
}

Response refusal(const Request& request, http::status status, std::string_view why)
{
    return jsonAnswer(request, status, json::object {{"error", why}});
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

struct SurfaceServer::State {
    asio::io_context& context;
    ActivityStore& store;
    Presenter presenter;
    Opener opener;
    tcp::acceptor acceptor;
    std::string token = randomToken();

    // What the page is shown, refreshed when the store's revision moves, and
    // every couple of seconds anyway: staleness and the end of an ended
    // activity's time on screen come with time alone.
    std::vector<Shown> shown;
    std::int64_t generation = 0;
    std::optional<std::int64_t> revision;
    std::chrono::steady_clock::time_point listedAt;
    static constexpr auto relistEvery = std::chrono::seconds(2);

    State(asio::io_context& c, ActivityStore& s, Presenter p, Opener o, std::uint16_t port)
        : context(c)
        , store(s)
        , presenter(std::move(p))
        , opener(std::move(o))
        , acceptor(c)
    {
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor.open(endpoint.protocol());
        closeOnExec(acceptor.native_handle());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    }

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    bool hostIsOurs(std::string_view host) const
    {
        std::string p = std::to_string(port());
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }

    bool originIsOurs(std::string_view origin) const
    {
        std::string p = std::to_string(port());
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    // Brings `shown` up to date with the store. Raises ActivityError when the
    // store cannot be read.
    void refresh()
    {
        auto now = std::chrono::steady_clock::now();
        std::int64_t current = store.revision();
        if (revision && *revision == current && now - listedAt < relistEvery)
            return;
        std::vector<ActivityRecord> records = store.onScreen();
        std::vector<Shown> next;
        bool changed = records.size() != shown.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            auto same = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) {
                return s.record.id == record.id && s.record.attributes == record.attributes &&
                    s.record.contentState == record.contentState;
            });
            if (same != shown.end()) {
                changed = changed || same->record.state != record.state ||
                    same != shown.begin() + std::ptrdiff_t(i);
                next.push_back({std::move(record), same->presentations});
                continue;
            }
            changed = true;
            RenderedPresentations presentations;
            ExtensionAnswer answer = presenter(record.attributes, record.contentState);
            if (!answer.line) {
                presentations.error = answer.error;
            } else {
                boost::system::error_code ec;
                json::value envelope = json::parse(*answer.line, ec);
                if (ec)
                    presentations.error = "the widget extension's answer is not JSON";
                else
                    presentations = renderPresentations(envelope);
            }
            next.push_back({std::move(record), std::move(presentations)});
        }
        shown = std::move(next);
        revision = current;
        listedAt = now;
        if (changed)
            ++generation;
    }

    json::object activitiesJson() const
    {
        json::array list;
        for (const auto& s : shown) {
            json::object a;
            a["id"] = s.record.id;
            a["type"] = s.record.type;
            a["activityState"] = std::string(toString(s.record.state));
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

    Response handle(const Request& request)
    {
        if (!hostIsOurs(request[http::field::host]))
            return refusal(request, http::status::forbidden, "this server answers only to its own address");

        std::string_view target = request.target();
        std::string_view path = target.substr(0, target.find('?'));
        std::string_view query =
            path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view {};

        if (path == "/" || path == "/index.html") {
            if (request.method() != http::verb::get && request.method() != http::verb::head)
                return refusal(request, http::status::method_not_allowed, "only GET here");
            std::string nonce = randomToken(16);
            Response response =
                answer(request, http::status::ok, surfacePage(token, nonce), "text/html; charset=utf-8");
            response.set("Content-Security-Policy", surfacePagePolicy(nonce));
            response.set("X-Frame-Options", "DENY");
            return response;
        }
        if (path == "/api/activities") {
            if (request.method() != http::verb::get)
                return refusal(request, http::status::method_not_allowed, "only GET here");
            try {
                refresh();
            } catch (const std::exception& e) {
                return refusal(request, http::status::service_unavailable, e.what());
            }
            if (query.starts_with("since=") && query.substr(6) == std::to_string(generation))
                return jsonAnswer(request, http::status::ok,
                    json::object {{"generation", generation}, {"unchanged", true}});
            return jsonAnswer(request, http::status::ok, activitiesJson());
        }
        if (path == "/api/open" || path == "/api/dismiss") {
            if (request.method() != http::verb::post)
                return refusal(request, http::status::method_not_allowed, "only POST here");
            if (!originIsOurs(request[http::field::origin]))
                return refusal(
                    request, http::status::forbidden, "requests must come from the surface's own page");
            if (!constantTimeEqual(request["X-Surface-Token"], token))
                return refusal(request, http::status::forbidden, "the request lacks this run's token");
            boost::system::error_code ec;
            json::value body = json::parse(request.body(), ec);
            const json::object* o = ec ? nullptr : body.if_object();
            const json::string* id = o && o->contains("id") ? o->at("id").if_string() : nullptr;
            if (!id)
                return refusal(request, http::status::bad_request, "the request names no activity");
            return path == "/api/open" ? open(request, *id, *o) : dismiss(request, *id);
        }
        return refusal(request, http::status::not_found, "nothing here");
    }

    Response open(const Request& request, std::string_view id, const json::object& body)
    {
        const json::string* url = body.contains("url") ? body.at("url").if_string() : nullptr;
        if (!url)
            return refusal(request, http::status::bad_request, "the request names no URL");
        try {
            refresh();
        } catch (const std::exception& e) {
            return refusal(request, http::status::service_unavailable, e.what());
        }
        auto activity =
            std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.record.id == id; });
        if (activity == shown.end())
            return refusal(request, http::status::not_found, "no such activity on screen");
        // Only what the activity itself offers is opened, never a URL a
        // request made up.
        const auto& offered = activity->presentations.destinations;
        if (std::find(offered.begin(), offered.end(), std::string_view(*url)) == offered.end())
            return refusal(request, http::status::unprocessable_entity, "the activity offers no such link");
        OpenURLResult opened = opener(*url);
        if (!opened.started)
            return refusal(request, http::status::bad_gateway, opened.error);
        try {
            store.recordOpen(id, *url);
        } catch (const std::exception& e) {
            return refusal(request, http::status::internal_server_error,
                std::string("opened, but the journal could not record it: ") + e.what());
        }
        return jsonAnswer(request, http::status::ok, json::object {{"opened", *url}});
    }

    Response dismiss(const Request& request, std::string_view id)
    {
        try {
            store.dismiss(id);
        } catch (const std::exception& e) {
            return refusal(request, http::status::conflict, e.what());
        }
        return jsonAnswer(request, http::status::ok, json::object {{"dismissed", id}});
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        closeOnExec(socket.native_handle());
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            stream.expires_after(std::chrono::seconds(120));
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024);
            parser.header_limit(16 * 1024);
            auto [ec, n] =
                co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (ec)
                break;
            Request request = parser.release();
            Response response = handle(request);
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            if (request.method() == http::verb::head)
                response.body().clear();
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
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            if (ec)
                continue; // a connection that failed before we got it
            asio::co_spawn(context, session(std::move(socket)), asio::detached);
        }
    }
};

SurfaceServer::SurfaceServer(
    asio::io_context& context, ActivityStore& store, Presenter presenter, Opener opener, std::uint16_t port)
    : state_(std::make_unique<State>(context, store, std::move(presenter), std::move(opener), port))
{
}

SurfaceServer::~SurfaceServer() = default;

std::uint16_t SurfaceServer::port() const
{
    return state_->port();
}

std::string SurfaceServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

const std::string& SurfaceServer::token() const
{
    return state_->token;
}

void SurfaceServer::start()
{
    asio::co_spawn(state_->context, state_->listen(), asio::detached);
}

void SurfaceServer::stop()
{
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
}

} // namespace platform::surface
