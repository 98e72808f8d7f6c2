// Whatever bytes a client sends, the live surface's request handler answers
// with one well-formed HTTP response (or none, for a request cut short),
// and a request that presents neither the run's secret nor its session
// gets nothing but 403 or the answer to a malformed request. Of requests
// that read as HTTP: one that names more than one Host is a bad request,
// and one that names any host but the run's own and lacks the secret gets
// in nowhere, whatever cookie it brings.
//
// "@SECRET@", "@SESSION@" and "@KEY@" in the input stand for this run's
// secret, session cookie and page key, "@HOST@" for the page's own name and
// port and "@LOOPBACK@" for 127.0.0.1 at the port, so that the fuzzer also
// reaches the handler behind the gate.

#include "ActivityKit/ActivityStore.h"
#include "Surface/SurfaceServer.h"
#include "Surface/Symbols.h"
#include "Workspace/OpenURL.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace platform;
using namespace platform::surface;

namespace {

extension::ExtensionAnswer presenter(const std::string&, const std::string&)
{
    return {R"({"lockScreen":{"kind":"Link","args":{"destination":"app://line"},"children":[]},)"
            R"("dynamicIsland":{"expanded":{},"widgetURL":"app://island"}})",
        {}};
}

struct Surface {
    asio::io_context context;
    std::filesystem::path folder;
    std::unique_ptr<ActivityStore> store;
    std::unique_ptr<SurfaceServer> server;
    std::string session, key;

    Surface()
    {
        setSymbolIconFinder(nullptr);
        char pattern[] = "/tmp/fuzz-surface-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        folder = pattern;
        store = std::make_unique<ActivityStore>(folder / "live-activities");
        store->request("IslandAttributes", R"({"name":"Fuzz"})", R"({"title":"x"})", std::nullopt, 0);
        SurfaceLimits limits;
        limits.opensPerSecond = 1e9;
        auto made = SurfaceServer::make(
            context, *store, presenter,
            [](std::string_view) {
                return OpenURLResult {true, {}};
            },
            0, limits);
        if (!made)
            std::abort();
        server = std::move(*made);
        std::string first =
            answer("GET /?token=" + server->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        auto at = first.find("tw_session_");
        auto end = first.find(';', at);
        if (at == std::string::npos || end == std::string::npos)
            std::abort();
        session = first.substr(at, end - at);
        std::string page =
            answer("GET / HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + session + "\r\n\r\n");
        auto meta = page.find("name=\"surface-token\" content=\"");
        if (meta == std::string::npos)
            std::abort();
        meta += 30;
        key = page.substr(meta, page.find('"', meta) - meta);
    }

    std::string host() const { return server->host(); }
    std::string loopback() const { return "127.0.0.1:" + std::to_string(server->port()); }

    std::string answer(std::string bytes)
    {
        std::string out;
        bool done = false;
        asio::co_spawn(
            context, server->answerBytes(std::move(bytes)), [&](std::exception_ptr e, std::string text) {
                if (e)
                    std::abort(); // the handler answers; it never throws
                out = std::move(text);
                done = true;
            });
        context.restart();
        while (!done)
            context.run_one();
        return out;
    }
};

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value)
{
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// The request as a server reads it, where it reads whole.
std::optional<http::request<http::string_body>> parsed(const std::string& bytes)
{
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(asio::buffer(bytes), ec);
    if (ec == http::error::need_more)
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return std::nullopt;
    return parser.release();
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surface surface;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bool admitted =
        bytes.find("@SECRET@") != std::string::npos || bytes.find("@SESSION@") != std::string::npos;
    replaceAll(bytes, "@HOST@", surface.host());
    replaceAll(bytes, "@LOOPBACK@", surface.loopback());
    replaceAll(bytes, "@SECRET@", surface.server->token());
    replaceAll(bytes, "@SESSION@", surface.session);
    replaceAll(bytes, "@KEY@", surface.key);
    auto request = parsed(bytes);
    std::string reply = surface.answer(bytes);
    if (reply.empty())
        return 0;
    if (!reply.starts_with("HTTP/1.") || reply.find("\r\n\r\n") == std::string::npos)
        std::abort();
    int status = std::atoi(reply.c_str() + 9);
    if (status < 200 || status > 599)
        std::abort();
    bool refused = status == 403 || status == 400 || status == 413 || status == 431;
    if (!admitted && !refused)
        std::abort(); // past the gate without the secret
    if (request && request->count(http::field::host) > 1 && status != 400)
        std::abort(); // two hosts, and one of them believed
    if (request && !sameIgnoringCase((*request)[http::field::host], surface.host()) &&
        std::string_view(request->target()).find(surface.server->token()) == std::string_view::npos && !refused)
        std::abort(); // the session honoured under another name
    return 0;
}
