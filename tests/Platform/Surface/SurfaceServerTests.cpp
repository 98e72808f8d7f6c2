#include "Surface/SurfaceServer.h"

#include "ActivityKit/ActivityStore.h"
#include "Workspace/OpenURL.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using namespace platform;
using namespace platform::surface;

namespace {

// A stand-in for the widget extension: the lock screen shows the state's
// title, with a link to the state's "url"; the island's widget URL is fixed.
ExtensionAnswer fakeExtension(const std::string&, const std::string& contentState)
{
    json::object state = json::parse(contentState).as_object();
    auto node = [](std::string_view kind, json::object args, json::array children = {}) {
        return json::object {{"kind", kind}, {"args", std::move(args)}, {"children", std::move(children)},
            {"modifiers", json::array {}}};
    };
    json::object title = node("Text", {{"text", state["title"]}});
    json::object lock = node("VStack", {{"alignment", "leading"}, {"spacing", 6}},
        {title, node("Link", {{"destination", state["url"]}}, {node("Text", {{"text", "open"}})})});
    json::object envelope {{"lockScreen", lock},
        {"dynamicIsland",
            {{"expanded", {{"leading", title}, {"trailing", title}, {"center", title}, {"bottom", title}}},
                {"compactLeading", title}, {"compactTrailing", title}, {"minimal", title},
                {"widgetURL", "app://island"}, {"keylineTint", {{"color", "blue"}}}}}};
    return {json::serialize(envelope), {}};
}

struct Reply {
    unsigned status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

class SurfaceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<ActivityStore>(folder_ / "live-activities");
        writer_ = std::make_unique<ActivityStore>(folder_ / "live-activities");
        server_ =
            std::make_unique<SurfaceServer>(context_, *store_, fakeExtension, [this](std::string_view url) {
                std::lock_guard lock(mutex_);
                if (openerFails_)
                    return OpenURLResult {false, "no opener"};
                opened_.emplace_back(url);
                return OpenURLResult {true, {}};
            });
        server_->start();
        thread_ = std::thread([this] { context_.run(); });
        origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    }

    void TearDown() override
    {
        asio::post(context_, [this] { server_->stop(); });
        context_.stop();
        thread_.join();
        server_.reset();
        writer_.reset();
        store_.reset();
    }

    Reply send(http::verb method, const std::string& target, const std::string& body = {},
        std::map<std::string, std::string> headers = {})
    {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
        http::request<http::string_body> request {method, target, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(server_->port()));
        for (const auto& [k, v] : headers)
            request.set(k, v);
        request.body() = body;
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        Reply reply {response.result_int(), response.body(), {}};
        for (const auto& field : response)
            reply.headers[std::string(field.name_string())] = std::string(field.value());
        return reply;
    }

    Reply post(
        const std::string& target, const json::value& body, bool withToken = true, bool withOrigin = true)
    {
        std::map<std::string, std::string> headers {{"Content-Type", "application/json"}};
        if (withToken)
            headers["X-Surface-Token"] = server_->token();
        if (withOrigin)
            headers["Origin"] = origin_;
        return send(http::verb::post, target, json::serialize(body), headers);
    }

    std::string request(std::string title, std::string url = "https://example.com/line")
    {
        json::object state {{"title", title}, {"url", url}};
        return writer_->request(
                          "IslandAttributes", R"({"name":"x"})", json::serialize(state), std::nullopt, 0)
            .id;
    }

    json::object activities(std::int64_t since = -1)
    {
        Reply r = send(http::verb::get, "/api/activities?since=" + std::to_string(since));
        EXPECT_EQ(r.status, 200u) << r.body;
        return json::parse(r.body).as_object();
    }

    std::vector<std::string> journalEvents()
    {
        std::vector<std::string> events;
        for (const auto& e : writer_->journal())
            events.push_back(e.event);
        return events;
    }

    test_support::TemporaryFolder temporary_ {"surface-server"};
    std::filesystem::path folder_ = temporary_.path();
    asio::io_context context_;
    std::unique_ptr<ActivityStore> store_, writer_;
    std::unique_ptr<SurfaceServer> server_;
    std::thread thread_;
    std::string origin_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
    bool openerFails_ = false;
};

} // namespace

TEST_F(SurfaceServerTest, PageCarriesThisRunsTokenUnderAStrictPolicy)
{
    Reply page = send(http::verb::get, "/");
    ASSERT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("<meta name=\"surface-token\" content=\"" + server_->token() + "\">"),
        std::string::npos);
    EXPECT_EQ(server_->token().size(), 48u);
    const std::string& policy = page.headers["Content-Security-Policy"];
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'nonce-"), std::string::npos);
    EXPECT_EQ(server_->address(), origin_ + "/");
}

TEST_F(SurfaceServerTest, ChangesWithoutTokenOrFromAnotherOriginAreRefused)
{
    std::string id = request("Copying");
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
    };
    const std::string token = server_->token();
    const std::vector<Case> cases = {
        {"no token", {{"Origin", origin_}}},
        {"wrong token", {{"Origin", origin_}, {"X-Surface-Token", std::string(token.size(), '0')}}},
        {"token without origin", {{"X-Surface-Token", token}}},
        {"token from another origin", {{"Origin", "http://evil.example"}, {"X-Surface-Token", token}}},
        {"token from another port", {{"Origin", "http://127.0.0.1:1"}, {"X-Surface-Token", token}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* target : {"/api/dismiss", "/api/open"}) {
            json::object body {{"id", id}, {"url", "https://example.com/line"}};
            Reply r = send(http::verb::post, target, json::serialize(body), c.headers);
            EXPECT_EQ(r.status, 403u) << target;
        }
    }
    // Nothing changed: still active, nothing opened, nothing journaled but the request.
    EXPECT_EQ(writer_->find(id)->state, ActivityState::active);
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(journalEvents(), std::vector<std::string> {"request"});

    // A request naming another host is refused whatever it asks for.
    std::map<std::string, std::string> foreign {
        {"Host", "attacker.example:" + std::to_string(server_->port())}};
    EXPECT_EQ(send(http::verb::get, "/api/activities", {}, foreign).status, 403u);
}

TEST_F(SurfaceServerTest, DismissTakesTheActivityOffAsTheUserWould)
{
    std::string id = request("Copying");
    Reply r = post("/api/dismiss", json::object {{"id", id}});
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(writer_->find(id)->state, ActivityState::dismissed);
    EXPECT_EQ(journalEvents(), (std::vector<std::string> {"request", "dismiss"}));

    Reply again = post("/api/dismiss", json::object {{"id", id}});
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(post("/api/dismiss", json::object {{"id", "no-such-id"}}).status, 409u);
    EXPECT_EQ(post("/api/dismiss", json::object {{"nothing", 1}}).status, 400u);
}

TEST_F(SurfaceServerTest, OpensOnlyWhatTheActivityOffersAndJournalsIt)
{
    std::string id = request("Copying", "https://example.com/line?a=1&b=2");
    EXPECT_EQ(
        post("/api/open", json::object {{"id", id}, {"url", "https://elsewhere.example/"}}).status, 422u);
    EXPECT_EQ(post("/api/open", json::object {{"id", "no-such-id"}, {"url", "app://island"}}).status, 404u);
    EXPECT_TRUE(opened_.empty());

    for (std::string url : {"https://example.com/line?a=1&b=2", "app://island"}) {
        Reply r = post("/api/open", json::object {{"id", id}, {"url", url}});
        EXPECT_EQ(r.status, 200u) << r.body;
    }
    EXPECT_EQ(opened_, (std::vector<std::string> {"https://example.com/line?a=1&b=2", "app://island"}));
    auto journal = writer_->journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1].event, "open");
    EXPECT_EQ(journal[1].id, id);
    EXPECT_NE(json::serialize(journal[1].json()).find("https://example.com/line?a=1&b=2"), std::string::npos);

    // An opener that does not start is reported, and nothing is journaled.
    openerFails_ = true;
    EXPECT_EQ(post("/api/open", json::object {{"id", id}, {"url", "app://island"}}).status, 502u);
    EXPECT_EQ(writer_->journal().size(), 3u);
}

TEST_F(SurfaceServerTest, ActivitiesAppearChangeAndLeave)
{
    json::object empty = activities();
    EXPECT_TRUE(empty["activities"].as_array().empty());
    std::int64_t first = empty["generation"].as_int64();
    EXPECT_TRUE(activities(first).contains("unchanged"));

    std::string id = request("<b>Copying</b>");
    json::object shown = activities(first);
    ASSERT_FALSE(shown.contains("unchanged"));
    ASSERT_EQ(shown["activities"].as_array().size(), 1u);
    json::object a = shown["activities"].as_array()[0].as_object();
    EXPECT_EQ(a["id"].as_string(), id);
    EXPECT_EQ(a["activityState"].as_string(), "active");
    std::string lock(a["lockScreen"].as_string());
    EXPECT_NE(lock.find("&lt;b&gt;Copying&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(lock.find("<b>"), std::string::npos);

    // An update from another process shows at the next poll.
    asio::io_context io;
    json::object next {{"title", "Copied"}, {"url", "https://example.com/line"}};
    asio::co_spawn(io, writer_->update(id, json::serialize(next), std::nullopt, 0), asio::detached);
    io.run();
    std::int64_t second = shown["generation"].as_int64();
    json::object changed = activities(second);
    ASSERT_FALSE(changed.contains("unchanged"));
    EXPECT_NE(changed["activities"].as_array()[0].as_object()["lockScreen"].as_string().find("Copied"),
        std::string::npos);

    writer_->dismiss(id);
    EXPECT_TRUE(activities(changed["generation"].as_int64())["activities"].as_array().empty());
}
