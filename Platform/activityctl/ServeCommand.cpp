// activityctl serve [--port N]: the live surface. A page on 127.0.0.1 that
// shows every activity on screen as the lock screen and the Dynamic Island
// show it, updated as the store changes; links open through the user's
// opener, and each activity can be dismissed from it. Port 0, or none, takes
// a free port. The address is printed once the server listens; Ctrl-C (or
// SIGTERM) stops it.

#include "Surface/ExtensionClient.h"
#include "Surface/SurfaceServer.h"
#include "Workspace/OpenURL.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <ostream>

namespace platform::activityctl {

int serveCommand(CommandContext& ctx)
{
    std::uint16_t port = 0;
    for (size_t i = 0; i < ctx.args.size(); ++i) {
        const std::string& arg = ctx.args[i];
        if (arg != "--port")
            return ctx.badInput(
                arg.starts_with("-") ? "unknown option " + arg : "serve takes no arguments but --port N");
        if (i + 1 >= ctx.args.size())
            return ctx.badInput("--port needs a number");
        const std::string& value = ctx.args[++i];
        unsigned parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec != std::errc() || end != value.data() + value.size() || parsed > 65535)
            return ctx.badInput("--port takes a number from 0 to 65535, not " + value);
        port = std::uint16_t(parsed);
    }

    ActivityStore& store = ctx.store();
    if (auto problem = store.problem())
        return ctx.fail(*problem);

    surface::ExtensionClient extension(surface::defaultExtensionPath());
    boost::asio::io_context context(1);
    std::unique_ptr<surface::SurfaceServer> server;
    try {
        server = std::make_unique<surface::SurfaceServer>(
            context, store,
            [&](const std::string& attributes, const std::string& contentState) {
                return extension.presentations(attributes, contentState);
            },
            [](std::string_view url) { return platform::openURL(url); }, port);
    } catch (const std::exception& e) {
        return ctx.fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + e.what());
    }
    server->start();

    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server->stop();
        context.stop();
    });

    ctx.out << "Live surface: " << server->address() << std::endl;
    context.run();
    return 0;
}

} // namespace platform::activityctl
