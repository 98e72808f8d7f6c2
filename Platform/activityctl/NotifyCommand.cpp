// activityctl notify: every activity on screen as a notification of the
// desktop's notification daemon, until SIGINT or SIGTERM, which close our
// notifications (the activities stay in the store). Changes arrive from the
// store watch; the daemon's side through the session bus. Without a session
// bus it ends at once with status 1.

#include "ActivityKit/StoreWatch.h"
#include "Extension/ExtensionClient.h"
#include "Foundation/File.h"
#include "Notifications/NotificationBridge.h"
#include "Notifications/SymbolImage.h"
#include "Surface/Symbols.h"
#include "Workspace/OpenURL.h"
#include "Workspace/SymbolIcons.h"
#include "Workspace/Workspace.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <iostream>
#include <map>
#include <utility>

namespace platform::activityctl {

namespace {

// A symbol's one-colour drawing as SVG: the user's theme's icon for it where
// the theme has one (as the live page draws it), else our own glyph.
std::optional<std::string> symbolDrawing(std::string_view symbol)
{
    constexpr std::size_t largestIcon = 1 << 20;
    if (auto icon = symbolIcon(symbol))
        if (auto themed = Workspace::shared().iconNamed(icon->iconName, Workspace::defaultIconSize);
            themed && themed->path.ends_with(".svg"))
            if (auto text = File::readRegularFile(themed->path, largestIcon))
                return std::move(*text);
    auto glyph = surface::symbolGlyph(symbol);
    // The page's glyphs are inline SVG, which says nothing of its namespace.
    if (glyph && glyph->starts_with("<svg ") && glyph->find("xmlns=") == std::string::npos)
        glyph->insert(4, " xmlns='http://www.w3.org/2000/svg'");
    return glyph;
}

} // namespace

int notifyCommand(CommandContext& ctx)
{
    if (!ctx.arguments.positional.empty())
        return ctx.badInput("notify takes no arguments");

    ActivityStore& store = ctx.store();
    if (auto problem = store.problem())
        return ctx.fail(*problem);

    // A widget extension that dies between requests must not take us along.
    std::signal(SIGPIPE, SIG_IGN);

    boost::asio::io_context context(1);
    // Caught from here on, so a stop during start-up still ends with status 0.
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    std::unique_ptr<StoreWatch> watch;
    extension::ExtensionClient extension(extension::defaultExtensionPath());
    notifications::NotificationBridge bridge({
        store,
        [&](const std::string& attributes, const std::string& contentState) {
            return extension.presentations(attributes, contentState);
        },
        [](std::string_view url) { return platform::openURL(url); },
        // A symbol's icon name where the user's theme has that icon.
        [](std::string_view symbol) -> std::optional<std::string> {
            auto icon = symbolIcon(symbol);
            if (!icon || !Workspace::shared().iconNamed(icon->iconName))
                return std::nullopt;
            return std::string(icon->iconName);
        },
        ctx.err,
        [&context](std::chrono::milliseconds delay, std::function<void()> step) -> std::function<void()> {
            auto timer = std::make_shared<boost::asio::steady_timer>(context, delay);
            timer->async_wait([timer, step = std::move(step)](const boost::system::error_code& ec) {
                if (!ec)
                    step();
            });
            return [weak = std::weak_ptr(timer)] {
                if (auto timer = weak.lock())
                    timer->cancel();
            };
        },
        // Drawn once for each symbol and tint.
        [drawn = std::map<std::pair<std::string, notifications::Rgb>,
             std::optional<notifications::NotificationImage>> {}](
            std::string_view symbol, notifications::Rgb colour) mutable {
            auto key = std::pair(std::string(symbol), colour);
            auto found = drawn.find(key);
            if (found == drawn.end()) {
                auto svg = symbolDrawing(symbol);
                found = drawn.emplace(key, svg ? notifications::tintedSymbol(*svg, colour) : std::nullopt).first;
            }
            return found->second;
        },
    });

    auto connected = notifications::connectSessionDaemon(context.get_executor(), bridge);
    if (!connected)
        return ctx.fail(connected.error().description);
    auto daemon = std::move(connected).value();
    bridge.attach(*daemon);

    int status = 0;
    bridge.onBusLost = [&](const std::string& why) {
        ctx.fail("the session bus went away: " + why);
        status = exitFailure;
        context.stop();
    };

    auto made = StoreWatch::make(context.get_executor(), [&] { bridge.storeChanged(); }, store.folder());
    if (!made)
        return ctx.fail(made.error().description);
    watch = std::move(made).value();
    bridge.storeChanged(); // what is listed already

    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        watch->cancel();
        bridge.closeAll();
        context.stop();
    });

    context.run();
    return status;
}

} // namespace platform::activityctl
