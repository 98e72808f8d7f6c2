// activityctl serve [--port N]: the live surface. A page on the loopback
// address, under a name of this run's own (NAME.localhost), that shows every
// activity on screen as the lock screen and the Dynamic Island show it,
// pushed to the page as the store changes; links open through the user's
// opener, and each activity can be dismissed from it. Port 0, or none, takes
// a free port. The address, which carries the run's secret, is printed once
// the server listens, and written to `surface-address` in the store's folder
// (private to the user) for scripts and xdg-open; Ctrl-C (or SIGTERM) stops
// it and removes that file.

#include "ActivityKit/StoreWatch.h"
#include "Extension/ExtensionClient.h"
#include "Surface/SurfaceServer.h"
#include "Workspace/OpenURL.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace platform::activityctl {

namespace {

// The address file: readable by the user alone, written whole under a
// temporary name and renamed into place, never through a link.
class AddressFile {
public:
    AddressFile(std::filesystem::path path, std::string address)
        : path_(std::move(path))
        , text_(std::move(address) + "\n")
    {
    }
    ~AddressFile()
    {
        // Only our own: another server may have written its address since.
        if (written_ && readBack() == text_)
            ::unlink(path_.c_str());
    }

    // Empty, or why it could not be written.
    std::string write()
    {
        std::string temporary = path_.string() + "." + std::to_string(::getpid());
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::strerror(errno);
        bool whole = ::write(fd, text_.data(), text_.size()) == ssize_t(text_.size());
        int saved = errno;
        ::close(fd);
        if (!whole || ::rename(temporary.c_str(), path_.c_str()) != 0) {
            if (whole)
                saved = errno;
            ::unlink(temporary.c_str());
            return std::strerror(saved);
        }
        written_ = true;
        return {};
    }

private:
    std::string readBack() const
    {
        int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return {};
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    }

    std::filesystem::path path_;
    std::string text_;
    bool written_ = false;
};

} // namespace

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

    extension::ExtensionClient extension(extension::defaultExtensionPath());
    boost::asio::io_context context(1);
    auto made = surface::SurfaceServer::make(
        context, store,
        [&](const std::string& attributes, const std::string& contentState) {
            return extension.presentations(attributes, contentState);
        },
        [](std::string_view url) { return platform::openURL(url); }, port);
    if (!made)
        return ctx.fail(made.error().description);
    std::unique_ptr<surface::SurfaceServer> server = std::move(*made);

    // The page hears of changes when the store tells: a watch, not a loop.
    // Where the store cannot be watched (the kernel's watches used up), a
    // look every second keeps the page going, and the user is told.
    auto watched = StoreWatch::make(context.get_executor(), [&] { server->storeChanged(); }, store.folder());
    std::unique_ptr<StoreWatch> watch = watched ? std::move(watched).value() : nullptr;
    boost::asio::steady_timer fallback(context);
    std::function<void()> look = [&] {
        server->storeChanged();
        fallback.expires_after(std::chrono::seconds(1));
        fallback.async_wait([&](const boost::system::error_code& ec) {
            if (!ec)
                look();
        });
    };
    if (!watch) {
        ctx.err << "activityctl: the store cannot be watched (" << watched.error().description
                << "); the page follows it once a second" << std::endl;
        look();
    }

    server->start();
    AddressFile addressFile(store.folder() / "surface-address", server->address());
    if (std::string why = addressFile.write(); !why.empty())
        ctx.err << "activityctl: cannot write the address to "
                << (store.folder() / "surface-address").string() << ": " << why << std::endl;

    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        if (watch)
            watch->cancel();
        fallback.cancel();
        server->stop();
        context.stop();
    });

    ctx.out << "Live surface: " << server->address() << std::endl;
    context.run();
    return 0;
}

} // namespace platform::activityctl
