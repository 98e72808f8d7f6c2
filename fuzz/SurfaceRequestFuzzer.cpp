// Whatever bytes a client sends, the live surface's request handler answers
// with one well-formed HTTP response (or none, for a request cut short),
// and a request that presents neither the run's secret nor its session
// gets nothing but 403 or the answer to a malformed request.
//
// "@SECRET@", "@SESSION@" and "@KEY@" in the input stand for this run's
// secret, session cookie and page key, so that the fuzzer also reaches the
// handler behind the gate.

#include "ActivityKit/ActivityStore.h"
#include "Surface/SurfaceServer.h"
#include "Surface/Symbols.h"
#include "Workspace/OpenURL.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace asio = boost::asio;
using namespace platform;
using namespace platform::surface;

namespace {

ExtensionAnswer presenter(const std::string&, const std::string&)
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
        server = std::make_unique<SurfaceServer>(
            context, *store, presenter,
            [](std::string_view) {
                return OpenURLResult {true, {}};
            },
            0, limits);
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

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surface surface;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bool admitted =
        bytes.find("@SECRET@") != std::string::npos || bytes.find("@SESSION@") != std::string::npos;
    replaceAll(bytes, "@HOST@", surface.host());
    replaceAll(bytes, "@SECRET@", surface.server->token());
    replaceAll(bytes, "@SESSION@", surface.session);
    replaceAll(bytes, "@KEY@", surface.key);
    std::string reply = surface.answer(std::move(bytes));
    if (reply.empty())
        return 0;
    if (!reply.starts_with("HTTP/1.") || reply.find("\r\n\r\n") == std::string::npos)
        std::abort();
    int status = std::atoi(reply.c_str() + 9);
    if (status < 200 || status > 599)
        std::abort();
    if (!admitted && status != 403 && status != 400 && status != 413 && status != 431)
        std::abort(); // past the gate without the secret
    return 0;
}
