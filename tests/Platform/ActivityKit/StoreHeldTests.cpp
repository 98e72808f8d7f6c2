// The surfaces while another program holds the store's write lock for a
// long time (a big write, a debugger, a wedged process): the live page
// answers its event stream and other requests, and the notification bridge
// goes on acting on its daemon's signals. The real `activityctl serve` and
// `activityctl notify`, a notification daemon of the tests' own on a private
// session bus, and store_writer holding the lock.

#include "ActivityKit/ActivityStore.h"

#include "tests/Platform/Notifications/FakeNotificationDaemon.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace platform;
using namespace test_support;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;

namespace {

std::string state(const std::string& title)
{
    return R"({"mode":"build","symbol":"hammer","trail":"3/4","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp"}],"tint":"orange","actions":[],"url":"quenlark://open"})";
}

// The status of GET `target` and whether its header came within `limit`; 0
// when it did not. For an event stream only the header is read.
unsigned get(const std::string& host, unsigned short port, const std::string& target,
    std::chrono::milliseconds limit)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    boost::system::error_code ec;
    stream.expires_after(limit);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    http::request<http::empty_body> request {http::verb::get, target, 11};
    request.set(http::field::host, host + ":" + std::to_string(port));
    http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    http::read_header(stream, buffer, parser, ec);
    return ec ? 0 : parser.get().result_int();
}

class StoreHeld : public ::testing::Test {
protected:
    TemporaryFolder temp {"store-held"};
    fs::path runtime = temp / "runtime";
    fs::path folder = runtime / "live-activities";
    std::unique_ptr<ChildProcess> bus, serve, notify;
    std::unique_ptr<FakeNotificationDaemon> daemon;
    std::string address;

    void SetUp() override
    {
        const auto program = programOnPath("dbus-daemon");
        if (!program)
            GTEST_SKIP() << "not installed: dbus-daemon";
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string> {*program, "--session", "--nofork", "--print-address=1"});
        auto line = bus->readLine(20s);
        ASSERT_TRUE(line) << "the session bus did not start";
        address = *line;
        daemon = std::make_unique<FakeNotificationDaemon>(address);
        ASSERT_TRUE(daemon->ok()) << daemon->error();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        temp.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n", true);
    }

    void TearDown() override
    {
        serve.reset();
        notify.reset();
        daemon.reset();
        if (bus && bus->running()) {
            bus->kill(SIGTERM);
            bus->wait(5s);
        }
    }

    std::vector<std::string> environment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime.string(), "DBUS_SESSION_BUS_ADDRESS=" + address,
            "LIVE_ACTIVITIES_OPENER=" + (temp / "opener").string()};
    }

    std::size_t opened() const
    {
        std::stringstream lines(readText(temp / "opener.log"));
        std::size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            ++n;
        return n;
    }
};

TEST_F(StoreHeld, TheSurfacesGoOnWhileAnotherProcessHoldsTheStore)
{
    ActivityStore store(folder);
    const auto id = store.request("IslandAttributes", R"({"name":"Quenlark"})", state("Held"), std::nullopt, 0).id;

    serve = std::make_unique<ChildProcess>(
        std::vector<std::string> {ACTIVITYCTL, "serve"}, ChildOptions {environment()});
    const auto printed = serve->readLine(30s);
    ASSERT_TRUE(printed) << serve->standardError();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*printed, m, std::regex(R"(http://([^/:]+):(\d+)/\?token=([0-9a-f]+))")))
        << *printed;
    const std::string host = m[1];
    const auto port = static_cast<unsigned short>(std::stoi(m[2]));
    const std::string token = "?token=" + std::string(m[3]);
    ASSERT_EQ(get(host, port, "/api/activities" + token, 10s), 200u);

    notify = std::make_unique<ChildProcess>(
        std::vector<std::string> {ACTIVITYCTL, "notify"}, ChildOptions {environment()});
    ASSERT_TRUE(eventually([&] {
        auto sent = daemon->calls("Notify");
        return !sent.empty() && sent.back().answered;
    })) << notify->standardError();
    const std::uint32_t shown = *daemon->calls("Notify").back().answered;

    ChildProcess locker({STORE_WRITER, folder.string(), "lock", "8"});
    ASSERT_EQ(locker.readLine(30s), "locked") << locker.standardError();

    // While it holds the lock: the page's event stream and a second request
    // are answered, each well within the lock's time ...
    EXPECT_EQ(get(host, port, "/api/events" + token, 3s), 200u);
    EXPECT_EQ(get(host, port, "/api/activities" + token, 3s), 200u);
    // ... and the bridge acts on each of its daemon's signals as it comes.
    for (std::size_t n = 1; n <= 2; ++n) {
        daemon->emitActionInvoked(shown, "default");
        ASSERT_TRUE(eventually([&] { return opened() >= n || !locker.running(); }, 20s));
        EXPECT_EQ(opened(), n);
    }
    EXPECT_TRUE(locker.running()) << "the surfaces answered only after the lock was let go";

    // Let go: what was opened meanwhile is in the journal.
    EXPECT_EQ(locker.wait(20s), 0);
    EXPECT_TRUE(eventually([&] {
        auto journal = store.journal();
        return !journal.empty() && journal.back().event == "open" && journal.back().details.contains("count");
    })) << notify->standardError();
    EXPECT_EQ(store.activities("IslandAttributes").front().id, id);
}

} // namespace
