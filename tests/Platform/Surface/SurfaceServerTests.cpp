/*
 * Drives a real SurfaceServer over loopback sockets. The server runs on its own thread with its
 * own store, while the tests act as the browser through send() and post(), and as another process
 * through writer_, a second store on the same folder. startServer() trades the secret for the
 * session cookie that later requests carry; changes also need the page's key and the right origin.
 * Whatever touches the server's own state goes through onServer(), so that it runs on the server's
 * thread. The later tests restart the server with small limits and fill its connection places with
 * raw, unfinished requests.
 */
#include "Surface/SurfaceServer.h"

#include "ActivityKit/ActivityStore.h"
#include "Workspace/OpenURL.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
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
extension::ExtensionAnswer fakeExtension(const std::string&, const std::string& contentState)
{
    json::object state = json::parse(contentState).as_object();
    // Builds one view node with the four members that the envelope's nodes carry; the children
    // default to none and the modifiers stay empty.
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

// An answer reduced to what the tests compare. Header names are matched by exact spelling, a
// repeated header keeps its last value, and looking up an absent one with [] gives an empty text,
// so absence has to be checked with count().
struct Reply {
    unsigned status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

// Starts a server with default limits before each test and stops it afterwards. A test that needs
// other limits calls stopServer() and then startServer() again; the folder stays, so activities
// outlive the restart, while the cookie and origin are taken anew.
class SurfaceServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }

    void TearDown() override
    {
        // The server holds a reference to *store_ and its thread may be using it, so it has to be
        // gone before the stores are released.
        stopServer();
        writer_.reset();
        store_.reset();
    }

    // Must not be called while a server is running, since it replaces the stores, the context and
    // the thread that server uses. The ASSERTs leave this function alone and do not end the test
    // that called it.
    void startServer(SurfaceLimits limits)
    {
        store_ = std::make_unique<ActivityStore>(folder_ / "live-activities");
        writer_ = std::make_unique<ActivityStore>(folder_ / "live-activities");
        context_ = std::make_unique<asio::io_context>();
        auto made = SurfaceServer::make(
            *context_, *store_, fakeExtension,
            [this](std::string_view url) {
                std::lock_guard lock(mutex_);
                if (openerFails_)
                    return OpenURLResult {false, "no opener"};
                opened_.emplace_back(url);
                return OpenURLResult {true, {}};
            },
            0, limits);
        ASSERT_TRUE(made) << made.error().description;
        server_ = std::move(*made);
        // start() comes before the thread: run() returns as soon as its context has no work, and a
        // thread that returned early would leave later posts unanswered.
        server_->start();
        thread_ = std::thread([this] { context_->run(); });
        origin_ = server_->origin();
        // The first visit with the secret buys the session cookie.
        Reply first = send(http::verb::get, "/?token=" + server_->token(), {}, {}, false);
        ASSERT_EQ(first.status, 303u);
        // Set-Cookie holds "name=value" followed by attributes after semicolons. The part before
        // the first semicolon is what a browser sends back as its Cookie header.
        std::string cookie = first.headers["Set-Cookie"];
        cookie_ = cookie.substr(0, cookie.find(';'));
    }

    // Ends the server and everything it had under way.
    void stopServer()
    {
        // The order matters: stop() runs on the server's thread while that thread still turns,
        // then the context is stopped and the thread joined, and after that nothing runs that
        // could touch the server. The server goes before the context it was built on.
        onServer([this] { server_->stop(); });
        context_->stop();
        thread_.join();
        server_.reset();
        context_.reset();
    }

    // Runs `f` on the server's thread and waits for it.
    void onServer(std::function<void()> f)
    {
        // The wait is what makes capturing locals by reference valid. It also means that this may
        // not be called from the server's own thread, or while the context is not running: the
        // posted work would never get its turn and the wait would not end.
        std::promise<void> done;
        asio::post(*context_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    asio::ip::tcp::endpoint endpoint() const
    {
        return {asio::ip::make_address("127.0.0.1"), server_->port()};
    }

    // Sends one request on a fresh connection with a private context and blocks until the answer
    // is in. It shares no connection with other calls, so a test may run it from a second thread
    // while the first goes on.
    Reply send(http::verb method, const std::string& target, const std::string& body = {},
        std::map<std::string, std::string> headers = {}, bool withCookie = true)
    {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(endpoint());
        http::request<http::string_body> request {method, target, 11};
        request.set(http::field::host, server_->host());
        if (withCookie)
            request.set(http::field::cookie, cookie_);
        // set() replaces a field of the same name, so these, coming last, override the Host and
        // Cookie put in above. The tests with other host names depend on it.
        for (const auto& [k, v] : headers)
            request.set(k, v);
        request.body() = body;
        // Works out Content-Length from the body, so the body has to be in place first.
        request.prepare_payload();
        http::write(stream, request);
        return read(stream);
    }

    // Reads one whole answer and throws if the connection fails. The buffer is dropped on return,
    // along with any bytes beyond this answer, so on a kept connection the next request is written
    // after the last answer has been read.
    static Reply read(beast::tcp_stream& stream)
    {
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        Reply reply {response.result_int(), response.body(), {}};
        for (const auto& field : response)
            reply.headers[std::string(field.name_string())] = std::string(field.value());
        return reply;
    }

    // The page's key, as the page is given it.
    std::string pageKey()
    {
        // Loads the page with the session cookie and cuts out the text between the marker and the
        // next quote. That costs one page request per call, so tests that count or time requests
        // fetch the key once and keep it.
        Reply page = send(http::verb::get, "/");
        const std::string marker = "<meta name=\"surface-token\" content=\"";
        auto at = page.body.find(marker);
        EXPECT_NE(at, std::string::npos);
        at += marker.size();
        return page.body.substr(at, page.body.find('"', at) - at);
    }

    // Posts JSON the way the page does, with the session cookie, the page's key and the page's
    // origin. With the key wanted, a page load goes ahead of the post.
    Reply post(
        const std::string& target, const json::value& body, bool withToken = true, bool withOrigin = true)
    {
        std::map<std::string, std::string> headers {{"Content-Type", "application/json"}};
        if (withToken)
            headers["X-Surface-Token"] = pageKey();
        if (withOrigin)
            headers["Origin"] = origin_;
        return send(http::verb::post, target, json::serialize(body), headers);
    }

    // Adds an activity through the second store, so the server learns of it from the shared
    // folder, as it would from another process. The url becomes the link on the lock screen that
    // /api/open then accepts.
    std::string request(std::string title, std::string url = "https://example.com/line")
    {
        json::object state {{"title", title}, {"url", url}};
        return writer_->request(
                          "IslandAttributes", R"({"name":"x"})", json::serialize(state), std::nullopt, 0)
            .id;
    }

    // Asks for the list as a polling page does. With `since` equal to the current generation the
    // answer carries "unchanged"; the default of -1 lies below the generations served and brings
    // the full list.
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

    // Declared ahead of folder_, which is initialized from its path, and destroyed after the
    // members below it, so the folder outlasts the stores opened inside it.
    test_support::TemporaryFolder temporary_ {"surface-server"};
    std::filesystem::path folder_ = temporary_.path();
    std::unique_ptr<asio::io_context> context_;
    std::unique_ptr<ActivityStore> store_, writer_;
    std::unique_ptr<SurfaceServer> server_;
    std::thread thread_;
    std::string origin_, cookie_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
    bool openerFails_ = false;
};

} // namespace

// Three values are kept apart here: the secret in the address, the session in the cookie, and the
// key in the page. Each is checked not to give away the secret.
TEST_F(SurfaceServerTest, TheSecretBuysASessionCookieAndThePageGetsAKeyOfItsOwn)
{
    EXPECT_EQ(server_->token().size(), 48u);
    EXPECT_EQ(server_->address(), origin_ + "/?token=" + server_->token());

    Reply first = send(http::verb::get, "/?token=" + server_->token(), {}, {}, false);
    EXPECT_EQ(first.status, 303u);
    // The redirect to plain "/" takes the secret out of the address the browser ends up showing.
    EXPECT_EQ(first.headers["Location"], "/");
    const std::string& cookie = first.headers["Set-Cookie"];
    // HttpOnly keeps the cookie from scripts, and SameSite=Strict keeps it off requests that other
    // sites start.
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(server_->token()), std::string::npos) << "the cookie is not the secret";

    Reply page = send(http::verb::get, "/");
    ASSERT_EQ(page.status, 200u);
    std::string key = pageKey();
    EXPECT_EQ(key.size(), 48u);
    EXPECT_NE(key, server_->token());
    EXPECT_EQ(page.body.find(server_->token()), std::string::npos) << "the secret never sits in the page";
    const std::string& policy = page.headers["Content-Security-Policy"];
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'nonce-"), std::string::npos);

    // Scripts may present the secret itself on any path.
    EXPECT_EQ(
        send(http::verb::get, "/api/activities?since=-1&token=" + server_->token(), {}, {}, false).status,
        200u);
}

// Browsers send a cookie to every port of the host that set it: the
// session is handed out, and honoured, only under the run's own name, so
// that another server on the loopback address never receives it.
TEST_F(SurfaceServerTest, TheSessionLivesUnderTheRunsOwnNameAlone)
{
    std::string port = std::to_string(server_->port());
    EXPECT_TRUE(server_->host().starts_with("tidewatch-")) << server_->host();
    EXPECT_TRUE(server_->host().ends_with(".localhost:" + port)) << server_->host();
    EXPECT_EQ(server_->origin(), "http://" + server_->host());

    const std::string secret = "?token=" + server_->token();
    const std::vector<std::string> loopback {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
    // Under each plain loopback name the secret still works, as a redirect for the page and
    // directly for the API, but the cookie must not, although send() attaches it in the last two
    // requests.
    for (const auto& host : loopback) {
        SCOPED_TRACE(host);
        // The secret there sends the browser on to the run's own name, and
        // buys no session where it is.
        Reply visit = send(http::verb::get, "/" + secret, {}, {{"Host", host}}, false);
        EXPECT_EQ(visit.status, 303u);
        EXPECT_EQ(visit.headers["Location"], server_->address());
        EXPECT_EQ(visit.headers.count("Set-Cookie"), 0u);
        // A script may use the secret itself under these names...
        EXPECT_EQ(send(http::verb::get, "/api/activities" + secret, {}, {{"Host", host}}, false).status, 200u);
        // ...but the session counts for nothing there.
        EXPECT_EQ(send(http::verb::get, "/api/activities", {}, {{"Host", host}}).status, 403u);
        EXPECT_EQ(send(http::verb::get, "/", {}, {{"Host", host}}).status, 403u);
    }
    // Host names compare without regard to case, as browsers may send them.
    std::string shouted = server_->host();
    // Digits and punctuation have no upper case, so the port is unchanged and the name alone
    // differs from the server's spelling.
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    EXPECT_EQ(send(http::verb::get, "/api/activities", {}, {{"Host", shouted}}).status, 200u);
    // Another name under .localhost, or ours at another port, is not ours.
    for (std::string host : {"tidewatch-0000000000000000.localhost:" + port,
             server_->host().substr(0, server_->host().find(':')) + ":1"})
        EXPECT_EQ(send(http::verb::get, "/api/activities" + secret, {}, {{"Host", host}}, false).status, 403u)
            << host;
}

// A request with two Host headers could be read as meant for either one. It must get 400 even when
// both agree, both with and without a socket.
TEST_F(SurfaceServerTest, TwoHostHeadersAreABadRequest)
{
    const std::string ours = "Host: " + server_->host() + "\r\n";
    const std::string theirs = "Host: attacker.example\r\n";
    const std::string cookie = "Cookie: " + cookie_ + "\r\n";
    // Our name comes twice, first and last in turn, so a server that took just the first or just
    // the last Host would let one of them through. The valid cookie rules out a refusal for want
    // of a session.
    for (const auto& hosts : {ours + ours, ours + theirs, theirs + ours}) {
        SCOPED_TRACE(hosts);
        // Written out by hand because set() on a request object would replace the first Host
        // instead of adding a second.
        std::string bytes = "GET /api/activities HTTP/1.1\r\n" + hosts + cookie + "\r\n";
        std::promise<std::string> answer;
        // The coroutine runs on the server's thread and the promise brings its text back. `answer`
        // is captured by reference, so get() has to be waited for before the loop body ends.
        asio::co_spawn(*context_, server_->answerBytes(bytes),
            [&](std::exception_ptr, std::string text) { answer.set_value(std::move(text)); });
        EXPECT_TRUE(answer.get_future().get().starts_with("HTTP/1.1 400 ")) << "without a socket";

        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(endpoint());
        asio::write(stream, asio::buffer(bytes));
        EXPECT_EQ(read(stream).status, 400u);
    }
}

// The page's name resolves to [::1] as well as 127.0.0.1, and browsers try
// [::1] first: the server holds that place, so no one else can listen there
// for the page's requests.
TEST_F(SurfaceServerTest, TheIPv6LoopbackAtThePortIsHeldAndServed)
{
    boost::system::error_code ec;
    asio::io_context io;
    // Binding [::1] at a port of the system's choosing shows whether this machine has an IPv6
    // loopback at all. Without this step a machine that lacks one would fail the test instead of
    // skipping it.
    asio::ip::tcp::acceptor probe(io);
    probe.open(asio::ip::tcp::v6(), ec);
    if (!ec)
        probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
    if (ec)
        GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    probe.close();

    asio::ip::tcp::acceptor intruder(io);
    intruder.open(asio::ip::tcp::v6());
    intruder.set_option(asio::ip::v6_only(true));
    intruder.bind({asio::ip::address_v6::loopback(), server_->port()}, ec);
    EXPECT_EQ(ec, boost::system::errc::address_in_use);

    // Holding the place is not enough: a request that arrives over IPv6 with the page's name and
    // cookie has to be answered as well.
    beast::tcp_stream stream(io);
    stream.connect({asio::ip::address_v6::loopback(), server_->port()});
    http::request<http::empty_body> request {http::verb::get, "/api/activities", 11};
    request.set(http::field::host, server_->host());
    request.set(http::field::cookie, cookie_);
    http::write(stream, request);
    EXPECT_EQ(read(stream).status, 200u);
}

// A connection from a process of another user is closed before a byte of
// it is read: the secret it carries buys nothing.
TEST_F(SurfaceServerTest, AConnectionFromAnotherUserIsClosedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another user";
    const uid_t nobody = 65534;
    // The request and the port are made ready before the fork. The server's thread is running, and
    // a child forked from a threaded process may find the allocator's locks held for good, so it
    // must not build strings.
    const std::string bytes = "GET /api/activities?token=" + server_->token() + " HTTP/1.1\r\nHost: " +
        server_->host() + "\r\n\r\n";
    const std::uint16_t port = server_->port();
    // What another user gets: 0 nothing (closed unread), 1 an answer, 2 no
    // connection at all. The child does only system calls.
    auto connectAs = [&](uid_t uid) {
        pid_t child = ::fork();
        if (child == 0) {
            // Groups first and the user last: once the user id is given up, the process may no
            // longer change its groups. A failure exits with 2, so that a child still running as
            // root is not taken for another user.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at {};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Bounds the child's read. On a timeout read() gives -1 with an errno other than
            // ECONNRESET, and the child exits with 2.
            timeval bound {20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
                ::_exit(2);
            (void)::write(fd, bytes.data(), bytes.size());
            char reply[16];
            // Closing a socket that still holds unread bytes can reach the peer as a reset instead
            // of an orderly end, so both n == 0 and ECONNRESET count as closed without an answer.
            ssize_t n = ::read(fd, reply, sizeof reply);
            ::_exit(n > 0 ? 1 : n == 0 || errno == ECONNRESET ? 0 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // -1 stands for a child that a signal ended, which matches neither expected result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(connectAs(nobody), 0);
    EXPECT_EQ(connectAs(::geteuid()), 1) << "the same request, from the owner, is answered";
}

// Tries five kinds of visitor on seven paths with GET and POST, 70 requests in all. Even an
// unknown path answers 403 and not 404, and no body may show the activity's title or the page's
// key.
TEST_F(SurfaceServerTest, WithoutTheSecretOrTheCookieEveryPathIsForbidden)
{
    std::string id = request("Copying");
    // As long as the real secret, so the refusal cannot rest on the length alone.
    const std::string wrong(server_->token().size(), '0');
    std::string cookieName = cookie_.substr(0, cookie_.find('='));
    // The last two carry genuine values in the wrong place: the secret under the session's name,
    // and the session's value under another name. Neither may count as a session.
    const std::vector<std::pair<const char*, std::map<std::string, std::string>>> visitors {
        {"nothing", {}},
        {"a wrong secret", {}},
        {"a wrong cookie", {{"Cookie", cookieName + "=" + wrong}}},
        {"the secret as a cookie", {{"Cookie", cookieName + "=" + server_->token()}}},
        {"another port's cookie", {{"Cookie", "tw_session_1=" + cookie_.substr(cookie_.find('=') + 1)}}},
    };
    for (const auto& [who, headers] : visitors) {
        for (std::string target : {"/", "/index.html", "/api/activities", "/api/events", "/api/open",
                 "/api/dismiss", "/nothing-here"}) {
            SCOPED_TRACE(std::string(who) + " " + target);
            if (std::string_view(who) == "a wrong secret")
                target += "?token=" + wrong;
            // A valid key and origin go along with each attempt, which leaves the absent session
            // as the one ground for refusal.
            auto withKey = headers;
            withKey["Origin"] = origin_;
            withKey["X-Surface-Token"] = pageKey();
            for (http::verb method : {http::verb::get, http::verb::post}) {
                json::object body {{"id", id}, {"url", "https://example.com/line"}};
                Reply r = send(method, target, json::serialize(body), withKey, false);
                EXPECT_EQ(r.status, 403u);
                EXPECT_EQ(r.body.find("Copying"), std::string::npos);
                EXPECT_EQ(r.body.find("surface-token"), std::string::npos);
            }
        }
    }
    // A refusal has to come before any effect: the POSTs to /api/dismiss and /api/open left the
    // activity active and opened nothing.
    EXPECT_EQ(writer_->find(id)->state, ActivityState::active);
    EXPECT_TRUE(opened_.empty());
}

// The counterpart of the test above: here send() adds a valid session cookie, and the key or the
// origin is what is wrong.
TEST_F(SurfaceServerTest, ChangesWithoutTokenOrFromAnotherOriginAreRefused)
{
    std::string id = request("Copying");
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
    };
    const std::string token = pageKey();
    // Each case spoils one thing. The last one names the very address and port the server listens
    // on, and is still refused, because the page's origin is the run's own name and not 127.0.0.1.
    const std::vector<Case> cases = {
        {"no token", {{"Origin", origin_}}},
        {"wrong token", {{"Origin", origin_}, {"X-Surface-Token", std::string(token.size(), '0')}}},
        {"token without origin", {{"X-Surface-Token", token}}},
        {"token from another origin", {{"Origin", "http://evil.example"}, {"X-Surface-Token", token}}},
        {"token from another port", {{"Origin", "http://127.0.0.1:1"}, {"X-Surface-Token", token}}},
        {"token from the loopback address",
            {{"Origin", "http://127.0.0.1:" + std::to_string(server_->port())}, {"X-Surface-Token", token}}},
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
    // Read through the second store, so this is what was written to the folder and not the
    // server's view of it.
    EXPECT_EQ(journalEvents(), std::vector<std::string> {"request"});

    // A request naming another host is refused whatever it asks for.
    std::map<std::string, std::string> foreign {
        {"Host", "attacker.example:" + std::to_string(server_->port())}};
    EXPECT_EQ(send(http::verb::get, "/api/activities", {}, foreign).status, 403u);
}

// Follows a dismissal from the page into the store, then the answers for one that cannot be done:
// 409 when the activity is already dismissed or unknown, 400 when the body has no id.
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

// A URL is opened if the activity's own drawing offers it. Opening reaches the opener first and
// the journal after that, so a failed start leaves no entry.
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
    // The URL arrives with its plain "&", not in the escaped form that the page's HTML needs.
    EXPECT_EQ(opened_, (std::vector<std::string> {"https://example.com/line?a=1&b=2", "app://island"}));
    auto journal = writer_->journal();
    // One request and two opens make three entries, so the first open is at index 1.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1].event, "open");
    EXPECT_EQ(journal[1].id, id);
    EXPECT_NE(json::serialize(journal[1].json()).find("https://example.com/line?a=1&b=2"), std::string::npos);

    // An opener that does not start is reported, and nothing is journaled.
    openerFails_ = true;
    EXPECT_EQ(post("/api/open", json::object {{"id", id}, {"url", "app://island"}}).status, 502u);
    EXPECT_EQ(writer_->journal().size(), 3u);
}

// Plays a page that polls: each call passes the generation of the answer before it, and gets
// either "unchanged" or the new list.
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
    // The title is text from an application and goes into HTML, so its markup has to arrive
    // escaped, with no "<b>" left anywhere in the drawing.
    EXPECT_NE(lock.find("&lt;b&gt;Copying&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(lock.find("<b>"), std::string::npos);

    // An update from another process shows at the next poll.
    asio::io_context io;
    json::object next {{"title", "Copied"}, {"url", "https://example.com/line"}};
    // The update is a coroutine that starts when io runs. run() returns once it is done, so the
    // poll below finds the new state.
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

namespace {

// Sends `bytes` as they stand on a fresh connection; the answer's status
// (0 when the server closed without one) and whether it closed afterwards.
std::pair<unsigned, bool> sendRaw(const asio::ip::tcp::endpoint& at, const std::string& bytes)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(at);
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes), ec);
    stream.expires_after(std::chrono::seconds(20));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    unsigned status = ec ? 0 : response.result_int();
    char byte;
    // Asks for one byte more after the answer. An end of file or a reset shows that the server
    // closed the connection; a byte that arrives or another error gives false.
    stream.read_some(asio::buffer(&byte, 1), ec);
    return {status, ec == asio::error::eof || ec == asio::error::connection_reset};
}

} // namespace

// Each malformed request must be answered with its own status before the close, so that the client
// learns why. A bare close would come back from sendRaw() as status 0.
TEST_F(SurfaceServerTest, AMalformedRequestIsAnsweredBeforeTheConnectionCloses)
{
    std::string host = "Host: " + server_->host() + "\r\n";
    // The last case declares 1000000 bytes and sends one. A server that waited for the whole body
    // could not answer it, so the 413 has to come from the declared length.
    const std::vector<std::tuple<const char*, std::string, unsigned>> cases {
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"a broken header line", "GET / HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400},
        {"a header too large", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n",
            431},
        {"a body too large", "POST /api/dismiss HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n{",
            413},
    };
    for (const auto& [what, bytes, status] : cases) {
        SCOPED_TRACE(what);
        auto [answered, closed] = sendRaw(endpoint(), bytes);
        EXPECT_EQ(answered, status);
        EXPECT_TRUE(closed);
        // The same bytes without a socket get the same answer.
        std::promise<std::string> answer;
        asio::co_spawn(*context_, server_->answerBytes(bytes),
            [&](std::exception_ptr, std::string text) { answer.set_value(std::move(text)); });
        EXPECT_TRUE(answer.get_future().get().starts_with("HTTP/1.1 " + std::to_string(status)));
    }
}

// Sends twelve opens as fast as answers come back, and checks that answers, opener calls and
// journal entries agree on how many went through.
TEST_F(SurfaceServerTest, ABurstOfOpensBeyondTheRateIsRefusedAndJournaledNowhere)
{
    std::string id = request("Copying");
    // Fetched once: post() would load the page before each open and so slow the burst that is
    // being tested.
    std::string key = pageKey();
    int answered = 0, refused = 0;
    for (int i = 0; i < 12; ++i) {
        json::object body {{"id", id}, {"url", "app://island"}};
        Reply r = send(http::verb::post, "/api/open", json::serialize(body),
            {{"Origin", origin_}, {"X-Surface-Token", key}, {"Content-Type", "application/json"}});
        (r.status == 200 ? answered : refused) += 1;
        if (r.status != 200) {
            EXPECT_EQ(r.status, 429u) << r.body;
        }
    }
    // A few a second, and never the whole burst.
    EXPECT_GE(answered, 3);
    EXPECT_LT(answered, 12);
    // The exact split depends on the machine's speed, so the test fixes the sum: with 5 answered,
    // 7 must have been refused, the opener called 5 times and 5 opens journaled.
    EXPECT_EQ(refused, 12 - answered);
    EXPECT_EQ(int(opened_.size()), answered);
    // The journal may keep repeated opens of one URL as one entry with a count.
    std::int64_t journaled = 0;
    for (const auto& e : writer_->journal()) {
        if (e.event != "open")
            continue;
        json::value entry = e.json();
        const json::value* count = entry.as_object().if_contains("count");
        // An entry without a count stands for one open. One entry with count 4 and one without a
        // count add up to 5.
        journaled += count && count->is_int64() ? count->as_int64() : 1;
    }
    EXPECT_EQ(journaled, answered);
}

// Another process holds the store's write lock: the dismissal waits for
// it, the page's other requests do not.
TEST_F(SurfaceServerTest, ADismissalMeetingABusyStoreHoldsUpNothingElse)
{
    std::string id = request("Copying");
    std::string key = pageKey();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "live-activities" / ActivityStore::fileName).c_str(), &db), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, and readers may
    // go on. That lets the page's requests read the store while the dismissal cannot write to it.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // No HTTP answer has status 0, so 0 means that the dismissal is still waiting.
    std::atomic<unsigned> dismissed {0};
    // send() blocks until it is answered, and the answer depends on the COMMIT below, so on the
    // test's own thread it would hold up the very step it waits for.
    std::thread dismissal([&] {
        json::object body {{"id", id}};
        dismissed = send(http::verb::post, "/api/dismiss", json::serialize(body),
            {{"Origin", origin_}, {"X-Surface-Token", key}, {"Content-Type", "application/json"}})
                        .status;
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(http::verb::get, "/api/activities").status, 200u);
        EXPECT_EQ(send(http::verb::get, "/").status, 200u);
    }
    EXPECT_EQ(dismissed, 0u) << "answered while the store was still locked";
    // Releases the lock. The join then waits for the dismissal's answer, so its status can be
    // read.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    dismissal.join();
    EXPECT_EQ(dismissed, 200u);
    EXPECT_EQ(writer_->find(id)->state, ActivityState::dismissed);

    // A lock held past the bound: 503, and the server goes on.
    stopServer();
    SurfaceLimits limits;
    // Short, so that the test need not sit out the default bound. The raw connection stays open
    // across the restart, as the new server uses the same file.
    limits.storeWriteBound = std::chrono::milliseconds(300);
    startServer(limits);
    std::string other = request("Other");
    // The lock is taken after request() has written the activity; the other way round, that write
    // would itself meet the lock.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(post("/api/dismiss", json::object {{"id", other}}).status, 503u);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(send(http::verb::get, "/api/activities").status, 200u);
}

namespace {

// Whether the server closed the connection (waiting up to 20 s for it).
bool closedByServer(beast::tcp_stream& stream)
{
    stream.expires_after(std::chrono::seconds(20));
    char byte;
    boost::system::error_code ec;
    // Nothing is expected on this connection, so a byte that does arrive counts as not closed.
    stream.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

} // namespace

TEST_F(SurfaceServerTest, AFullTableOfProvenConnectionsClosesANewOneAtOnce)
{
    // Limits are handed over when the server is made, so other limits need a new server, and with
    // it a new host and cookie for the requests below.
    stopServer();
    SurfaceLimits limits;
    limits.connections = 3;
    startServer(limits);

    asio::io_context io;
    std::vector<std::unique_ptr<beast::tcp_stream>> kept;
    http::request<http::empty_body> request {http::verb::get, "/api/activities", 11};
    request.set(http::field::host, server_->host());
    request.set(http::field::cookie, cookie_);
    // Each connection gets its answer before the next one opens, so all three have shown the
    // session by the time the fourth arrives. HTTP/1.1 keeps them open without a header asking for
    // it.
    for (int i = 0; i < 3; ++i) {
        kept.push_back(std::make_unique<beast::tcp_stream>(io));
        kept.back()->connect(endpoint());
        http::write(*kept.back(), request);
        ASSERT_EQ(read(*kept.back()).status, 200u);
    }
    // Three kept-alive connections that have shown the session hold every
    // place: a fourth is closed without an answer, and none of them goes.
    beast::tcp_stream excess(io);
    excess.connect(endpoint());
    EXPECT_TRUE(closedByServer(excess));
    // A second request on the same three connections proves that none was given up for the
    // newcomer.
    for (auto& stream : kept) {
        http::write(*stream, request);
        EXPECT_EQ(read(*stream).status, 200u);
    }
}

// Connections that have not shown the session have a limit of their own. The first half fills it
// and sees the oldest closed; the second half leaves room and sees the deadline do the closing.
TEST_F(SurfaceServerTest, UnprovenConnectionsMakeRoomOldestFirstAndSlowHeadersTimeOut)
{
    stopServer();
    SurfaceLimits limits;
    limits.unprovenConnections = 2;
    // Far longer than the first half takes, so a connection closed there was closed to make room
    // and not for being slow.
    limits.headerDeadline = std::chrono::seconds(60);
    startServer(limits);

    asio::io_context io;
    // Sends the request line without the empty line that ends a header, so the server keeps
    // waiting for the rest.
    auto halfWritten = [&] {
        auto stream = std::make_unique<beast::tcp_stream>(io);
        stream->connect(endpoint());
        asio::write(*stream, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
        return stream;
    };
    auto openOnServer = [&] {
        std::size_t open = 0;
        onServer([&] { open = server_->openConnections(); });
        return open;
    };
    auto first = halfWritten();
    auto second = halfWritten();
    // A third closes the oldest, long before any deadline, and keeps the rest.
    auto third = halfWritten();
    EXPECT_TRUE(closedByServer(*first));
    // The client can see the close before the server has taken the connection off its count, hence
    // the repeated look instead of a single one.
    EXPECT_TRUE(test_support::eventually([&] { return openOnServer() == 2; }));
    EXPECT_EQ(send(http::verb::get, "/api/activities").status, 200u);

    // A header that does not come whole within its deadline is dropped.
    stopServer();
    limits.headerDeadline = std::chrono::milliseconds(300);
    startServer(limits);
    auto slow = halfWritten();
    // With one connection and two places nothing has to make room, so this close comes from the
    // 300 ms deadline.
    EXPECT_TRUE(closedByServer(*slow));
    EXPECT_TRUE(test_support::eventually([&] { return openOnServer() == 0; }));
}

// A new connection whose request has not arrived yet (a browser's, a
// moment after its connect) is not the one closed for room while there are
// connections that began a request and left it unfinished.
TEST_F(SurfaceServerTest, AConnectionYetToSendOutlastsHalfWrittenOnes)
{
    stopServer();
    SurfaceLimits limits;
    limits.unprovenConnections = 2;
    limits.headerDeadline = std::chrono::seconds(60);
    startServer(limits);

    asio::io_context io;
    // The oldest of the three connections, and so the one that would go if age alone decided.
    beast::tcp_stream quiet(io);
    quiet.connect(endpoint());
    std::size_t open = 0;
    // A connect succeeds as soon as the kernel has queued it. Waiting for the server's own count
    // makes sure that this one was accepted before the others come.
    ASSERT_TRUE(test_support::eventually([&] {
        onServer([&] { open = server_->openConnections(); });
        return open == 1;
    }));
    std::vector<std::unique_ptr<beast::tcp_stream>> halfWritten;
    for (int i = 0; i < 2; ++i) {
        halfWritten.push_back(std::make_unique<beast::tcp_stream>(io));
        halfWritten.back()->connect(endpoint());
        asio::write(*halfWritten.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
        // Each is read before the next comes, so that it counts as begun.
        std::size_t begun = 0;
        // One is the right count in both rounds: the second half-written connection is the third
        // in two places, so the first half-written one is closed for it and a single begun one
        // remains.
        ASSERT_TRUE(test_support::eventually([&] {
            onServer([&] { begun = server_->begunConnections(); });
            return begun == 1;
        }));
    }
    EXPECT_TRUE(closedByServer(*halfWritten.front()));

    http::request<http::empty_body> request {http::verb::get, "/api/activities", 11};
    request.set(http::field::host, server_->host());
    request.set(http::field::cookie, cookie_);
    // The quiet connection sends its request last of all and still gets its answer, which shows
    // that it kept its place throughout.
    http::write(quiet, request);
    EXPECT_EQ(read(quiet).status, 200u);
}

// Some other program of the user's (or a stray tab) opens connections and
// never finishes a header, opening a new one for each that is dropped: the
// page's own requests, which come whole, are all answered meanwhile.
TEST_F(SurfaceServerTest, AFloodOfHalfWrittenHeadersLeavesThePageItsLoads)
{
    stopServer();
    SurfaceLimits limits;
    limits.connections = 16;
    startServer(limits);

    std::atomic<bool> flooding {true};
    std::atomic<int> reopened {0};
    // Stops in the middle of a header's value, so the header is neither complete nor malformed.
    const std::string half = "GET / HTTP/1.1\r\nHost: " + server_->host() + "\r\nX-Slow: ";
    const std::uint16_t port = server_->port();
    std::thread flood([&] {
        auto open = [&] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at {};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
                (void)::write(fd, half.data(), half.size());
            return fd;
        };
        // Forty connections against sixteen places: the server has to close some, and each one
        // closed is replaced, which keeps up the pressure while the page loads.
        std::vector<pollfd> fds(40);
        for (auto& p : fds)
            p = {open(), POLLIN, 0};
        // Ends the thread by itself if the flag is not cleared in time.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (flooding && std::chrono::steady_clock::now() < deadline) {
            // The 10 ms wait lets the loop look at the flag and the deadline even while no
            // connection changes.
            if (::poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (auto& p : fds) {
                if (!p.revents)
                    continue;
                ::close(p.fd);
                p = {open(), POLLIN, 0};
                ++reopened;
            }
        }
        for (auto& p : fds)
            ::close(p.fd);
    });
    // The flood is under way: the server has had to close some of it.
    EXPECT_TRUE(test_support::eventually([&] { return reopened > 40; }));

    int loaded = 0;
    for (int i = 0; i < 10; ++i) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        // Errors are collected here instead of thrown: an exception would leave the test with the
        // flood thread unjoined, and destroying a joinable thread ends the whole program.
        boost::system::error_code ec;
        stream.connect(endpoint(), ec);
        http::request<http::empty_body> request {http::verb::get, "/", 11};
        request.set(http::field::host, server_->host());
        request.set(http::field::cookie, cookie_);
        http::write(stream, request, ec);
        stream.expires_after(std::chrono::seconds(20));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response, ec);
        loaded += !ec && response.result_int() == 200;
    }
    // Taken on the server's thread while the flood still runs, since the limits would prove little
    // once it has stopped.
    std::size_t open = 0, unproven = 0;
    onServer([&] {
        open = server_->openConnections();
        unproven = server_->unprovenConnections();
    });
    flooding = false;
    flood.join();
    EXPECT_EQ(loaded, 10);
    EXPECT_LE(unproven, limits.unprovenConnections);
    EXPECT_LE(open, limits.connections);
}

// Keeps one event stream open and checks that changes arrive on it without a further request. The
// test calls storeChanged() itself, so it does not depend on how the server notices writes.
TEST_F(SurfaceServerTest, EventStreamsGetEachChangeWithoutAsking)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(endpoint());
    // Written and read as raw text because this answer stays open: http::read would wait for an
    // end that does not come.
    std::string head =
        "GET /api/events HTTP/1.1\r\nHost: " + server_->host() + "\r\nCookie: " + cookie_ + "\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    std::string received;
    // Reads until `text` has arrived (or 20 s have passed).
    auto until = [&](std::string_view text, std::size_t from = 0) {
        stream.expires_after(std::chrono::seconds(20));
        char chunk[4096];
        boost::system::error_code ec;
        while (received.find(text, from) == std::string::npos && !ec)
            received.append(chunk, stream.read_some(asio::buffer(chunk), ec));
        return received.find(text, from) != std::string::npos;
    };
    // An event ends with two bare newlines. The header's own end is "\r\n\r\n", which does not
    // contain them, so this waits for the header and a whole event after it.
    ASSERT_TRUE(until("\n\n"));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);
    ASSERT_TRUE(until("event: activities\ndata: {\"generation\""));

    std::string id = request("Pushed <now>");
    onServer([&] { server_->storeChanged(); });
    ASSERT_TRUE(until("Pushed &lt;now&gt;"));
    writer_->dismiss(id);
    // The stream began with the store empty, so an empty list may already be in `received`.
    // Searching from its present length accepts just the one sent after the dismissal.
    std::size_t before = received.size();
    onServer([&] { server_->storeChanged(); });
    EXPECT_TRUE(until("\"activities\":[]", before));
}
