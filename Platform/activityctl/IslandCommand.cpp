// activityctl island: the activities at the top of the screen, in a capsule
// that opens into the expanded presentation, until SIGINT or SIGTERM (which
// end it with status 0 and take the window away). Changes arrive from the
// store watch; the drawings from the one long-lived widget extension. GTK
// and Asio share the main thread (Island/GlibAsio.h).
//
// `--snapshot FILE.png` draws the island once, off screen, and exits.

#include "ActivityKit/StoreWatch.h"
#include "Extension/ExtensionClient.h"
#include "Island/GlibAsio.h"
#include "Island/IslandModel.h"
#include "Island/IslandScene.h"
#include "Island/IslandSnapshot.h"
#include "Island/IslandWindow.h"
#include "Workspace/OpenURL.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gdk/gdk.h>

#include <malloc.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>

namespace platform::activityctl {

namespace {

// Past the first showing's brief opening and its animation.
constexpr auto settleTime = std::chrono::seconds(5);

// A device scale as a person writes it: 1, 2, 1.5; up to 4.
std::optional<double> scaleOf(const std::string& text)
{
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 1 && value <= 4))
        return std::nullopt;
    return value;
}

int snapshot(CommandContext& ctx, const std::string& file)
{
    island::SnapshotOptions options;
    options.output = file;
    options.expanded = ctx.arguments.has("--expanded");
    if (auto text = ctx.arguments.value("--scale")) {
        auto scale = scaleOf(*text);
        if (!scale)
            return ctx.badInput("--scale takes a number from 1 to 4, not " + *text);
        options.scale = *scale;
    }
    ActivityStore& store = ctx.store();
    if (auto problem = store.problem())
        return ctx.fail(*problem);
    if (auto error = island::snapshotIsland(store, extension::defaultExtensionPath(), options))
        return ctx.fail(*error);
    return 0;
}

} // namespace

int islandCommand(CommandContext& ctx)
{
    if (!ctx.arguments.positional.empty())
        return ctx.badInput("island takes no arguments besides its options");
    if (auto file = ctx.arguments.value("--snapshot"))
        return snapshot(ctx, *file);
    if (ctx.arguments.has("--expanded") || ctx.arguments.has("--scale"))
        return ctx.badInput("--expanded and --scale go with --snapshot FILE.png");

    ActivityStore& store = ctx.store();
    if (auto problem = store.problem())
        return ctx.fail(*problem);

    // A widget extension that dies between requests must not take us along.
    std::signal(SIGPIPE, SIG_IGN);

    boost::asio::io_context context(1);
    // Caught from here on, so a stop during start-up still ends with status 0.
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);

    island::IslandScene scene;
    island::IslandModel model(island::storeServices(store, extension::defaultExtensionPath()), &ctx.err);

    island::WindowActions actions;
    actions.open = [&](const std::string& activityId, const std::string& url) {
        OpenURLResult opened = openURL(url);
        if (!opened.started) {
            ctx.err << "activityctl island: cannot open " << oneLine(url) << ": " << opened.error << std::endl;
            return;
        }
        try {
            store.recordOpen(activityId, url);
        } catch (const ActivityError& e) {
            ctx.err << "activityctl island: opened " << oneLine(url)
                    << ", but the journal could not record it: " << e.description() << std::endl;
        }
    };
    actions.dismiss = [&](const std::string& activityId) {
        try {
            store.dismiss(activityId);
        } catch (const ActivityError& e) {
            // Gone already (ended, dismissed elsewhere): the store watch
            // takes it off the island in a moment either way.
            ctx.err << "activityctl island: cannot dismiss " << activityId << ": " << e.description()
                    << std::endl;
        }
    };

    auto windowMade = island::IslandWindow::make(scene, actions);
    if (!windowMade)
        return ctx.fail(windowMade.error().description);
    auto window = std::move(windowMade).value();
    island::GlibAsio glib(context);

    // Drawing a change leaves freed memory in the heap (images decoded,
    // layouts measured): half the island's own memory. Once changes have
    // stopped for a while it goes back to the system; an island with
    // nothing changing sets no timer.
    boost::asio::steady_timer settled(context);
    auto settleLater = [&] {
        settled.expires_after(settleTime);
        settled.async_wait([](const boost::system::error_code& ec) {
            if (!ec)
                ::malloc_trim(0);
        });
    };

    // The store is read on Asio's side; the window is changed on GLib's.
    auto refresh = [&] {
        const island::ModelChange change = model.refresh();
        if (!change.changed)
            return;
        glib.post([&, appeared = change.appeared] {
            scene.setItems(model.items());
            window->update(appeared);
        });
        settleLater();
    };
    auto watched = StoreWatch::make(context.get_executor(), refresh, store.folder());
    if (!watched)
        return ctx.fail(watched.error().description);
    auto watch = std::move(watched).value();
    refresh(); // what is listed already

    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        watch->cancel();
        glib.post([&] {
            window.reset(); // the window leaves the screen before we exit
            gdk_display_flush(gdk_display_get_default());
            // Out of GLib's dispatch before the loop lets go of GLib.
            boost::asio::post(context, [&] {
                glib.stop();
                context.stop();
            });
        });
    });

    context.run();
    return 0;
}

} // namespace platform::activityctl
