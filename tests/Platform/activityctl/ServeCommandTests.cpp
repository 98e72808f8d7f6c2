// activityctl serve as a user runs it: the address it prints and writes for
// scripts, a port that is taken, and a server that runs out of descriptors.

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

using namespace test_support;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

struct Served {
    std::unique_ptr<ChildProcess> process;
    std::string address; // with the secret
    unsigned short port = 0;
};

Served serve(const TemporaryFolder& runtime, std::vector<std::string> prefix = {})
{
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {ACTIVITYCTL, "serve"});
    Served s;
    s.process = std::make_unique<ChildProcess>(
        args, ChildOptions {.environment = {"XDG_RUNTIME_DIR=" + runtime.path().string()}});
    auto line = s.process->readLine(30s);
    EXPECT_TRUE(line) << s.process->standardError();
    std::smatch m;
    static const std::regex printed(
        R"(Live surface: (http://tidewatch-[0-9a-f]{16}\.localhost:(\d+)/\?token=[0-9a-f]{48}))");
    if (line && std::regex_match(*line, m, printed)) {
        s.address = m[1];
        s.port = (unsigned short)std::stoi(m[2]);
    }
    return s;
}

// GET `target` with the secret; the status, or 0 when no answer came.
unsigned get(unsigned short port, const std::string& target)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    boost::system::error_code ec;
    stream.expires_after(10s);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    http::request<http::empty_body> request {http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    return ec ? 0 : response.result_int();
}

double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

TEST(ServeCommand, PrintsAndWritesTheAddressWithItsSecretForTheUserAlone)
{
    TemporaryFolder runtime {"serve"};
    Served s = serve(runtime);
    ASSERT_NE(s.port, 0);
    auto file = runtime.path() / "live-activities" / "surface-address";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
    EXPECT_EQ(readText(file), s.address + "\n");
    struct stat st { };
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string token = s.address.substr(s.address.find("?token="));
    EXPECT_EQ(get(s.port, "/api/activities"), 403u);
    EXPECT_EQ(get(s.port, "/api/activities" + token), 200u);

    // Stopped, it takes its address away.
    s.process->kill(SIGTERM);
    EXPECT_EQ(s.process->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ServeCommand, APortInUseIsOnePlainLine)
{
    TemporaryFolder runtime {"serve"};
    Served first = serve(runtime);
    ASSERT_NE(first.port, 0);
    auto second = ChildProcess::run({ACTIVITYCTL, "serve", "--port", std::to_string(first.port)},
        {.environment = {"XDG_RUNTIME_DIR=" + runtime.path().string()}});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
        "activityctl: cannot listen on 127.0.0.1:" + std::to_string(first.port) +
            ": Address already in use\n");
}

// Another program on [::1] at the port would receive the page's requests
// (its name resolves there too): the server does not start beside it.
TEST(ServeCommand, APortHeldOnTheIPv6LoopbackIsRefusedToo)
{
    asio::io_context io;
    asio::ip::tcp::acceptor other(io);
    boost::system::error_code ec;
    other.open(asio::ip::tcp::v6(), ec);
    if (!ec)
        other.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        other.bind({asio::ip::address_v6::loopback(), 0}, ec);
    if (ec)
        GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    other.listen();
    std::string port = std::to_string(other.local_endpoint().port());
    TemporaryFolder runtime {"serve"};
    auto served = ChildProcess::run(
        {ACTIVITYCTL, "serve", "--port", port}, {.environment = {"XDG_RUNTIME_DIR=" + runtime.path().string()}});
    EXPECT_EQ(served.status, 1);
    EXPECT_EQ(served.err, "activityctl: cannot listen on [::1]:" + port + ": Address already in use\n");
}

// With its descriptors used up the server does not spin on accept, and it
// serves again once they free up.
TEST(ServeCommand, OutOfDescriptorsBacksOffAndRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own (a pipe) to check
    // memory; a process with none left is reported as faulty by the checker
    // itself. The normal build runs this test.
    GTEST_SKIP() << "out of descriptors, the sanitizer runtime cannot check memory";
#endif
    TemporaryFolder runtime {"serve"};
    Served s = serve(runtime, {"/usr/bin/prlimit", "--nofile=40", "--"});
    ASSERT_NE(s.port, 0);
    // Connections that have shown the secret and stay open: those the server
    // took hold every descriptor it has, and the rest wait to be accepted.
    std::string token = s.address.substr(s.address.find("?token="));
    std::string request =
        "GET /api/activities" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
    for (int i = 0; i < 60; ++i) {
        held.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        held.back()->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port));
        asio::write(*held.back(), asio::buffer(request));
    }
    ASSERT_TRUE(eventually([&] { return s.process->openDescriptors() >= 38; }, 10s));
    double before = cpuSeconds(s.process->pid());
    std::this_thread::sleep_for(1s); // a window to measure the CPU time of
    double spent = cpuSeconds(s.process->pid()) - before;
    EXPECT_LT(spent, 0.3) << "the server spins while out of descriptors";

    held.clear();
    EXPECT_TRUE(eventually([&] { return get(s.port, "/api/activities" + token) == 200; }, 20s));
    EXPECT_TRUE(s.process->running());
}
