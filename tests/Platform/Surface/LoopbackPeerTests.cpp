#include "Surface/LoopbackPeer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <unistd.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace platform::surface;

TEST(LoopbackPeer, EndpointsAreWrittenAsTheKernelsTablesWriteThem)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the expected texts are a little-endian machine's";
    tcp::endpoint v4(asio::ip::make_address("127.0.0.1"), 8080);
    EXPECT_EQ(kernelEndpoint(v4), "0100007F:1F90");
    EXPECT_EQ(kernelEndpoint(v4, true), "0000000000000000FFFF00000100007F:1F90");
    EXPECT_EQ(kernelEndpoint({asio::ip::make_address("::1"), 47810}), "00000000000000000000000001000000:BAC2");
}

TEST(LoopbackPeer, TheOwnerIsThatOfThePeersEndOfALiveSocket)
{
    // The server's own end of the connection (local 1F90) belongs to 1000;
    // the peer's end (local BA24, remote 1F90) to 65534; an older
    // connection from the same port lingers in TIME_WAIT, and a listening
    // socket has the peer's address too.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BA24 0100007F:1F90 06 00000000:00000000 03:0000175F 00000000     0        0 0 3\n"
        "   1: 0100007F:BA24 0100007F:1F90 0A 00000000:00000000 00:00000000 00000000    12        0 7 1\n"
        "   2: 0100007F:1F90 0100007F:BA24 01 00000000:00000000 00:00000000 00000000  1000        0 8 1\n"
        "   3: 0100007F:BA24 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 9 2\n";
    EXPECT_EQ(socketOwner(table, "0100007F:BA24", "0100007F:1F90"), 65534u);
    EXPECT_EQ(socketOwner(table, "0100007F:1F90", "0100007F:BA24"), 1000u);
    EXPECT_EQ(socketOwner(table, "0100007F:BA25", "0100007F:1F90"), std::nullopt) << "no such socket";
    EXPECT_EQ(socketOwner(table.substr(0, table.rfind("   3:")), "0100007F:BA24", "0100007F:1F90"), std::nullopt)
        << "only TIME_WAIT and LISTEN entries: no live peer";
    EXPECT_EQ(socketOwner("   3: 0100007F:BA24 0100007F:1F90 01 0:0 0:0 0 not-a-number\n", "0100007F:BA24",
                  "0100007F:1F90"),
        std::nullopt);
}

// Both ways of asking the kernel find the peer of a real connection, of
// each family; where the machine has socket diagnostics they are the way
// taken.
TEST(LoopbackPeer, ARealConnectionIsOurOwn)
{
    LoopbackPeers peers;
    auto expectOurs = [&](const tcp::socket& served) {
        EXPECT_EQ(peers.owner(served.remote_endpoint(), served.local_endpoint()), ::geteuid());
        EXPECT_EQ(peers.ownerByTables(served.remote_endpoint(), served.local_endpoint()), ::geteuid());
        if (peers.exact()) {
            EXPECT_EQ(peers.ownerByDiagnostics(served.remote_endpoint(), served.local_endpoint()), ::geteuid());
        }
        // Our own end of it is no peer's.
        EXPECT_EQ(peers.owner(served.local_endpoint(), served.local_endpoint()), std::nullopt);
    };
    asio::io_context io;
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        boost::system::error_code ec;
        tcp::acceptor acceptor(io);
        tcp::endpoint at(asio::ip::make_address(address), 0);
        acceptor.open(at.protocol(), ec);
        if (!ec)
            acceptor.bind(at, ec);
        if (ec)
            continue; // no IPv6 loopback here
        acceptor.listen();
        tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        tcp::socket served = acceptor.accept();
        expectOurs(served);
    }
    // A dual-stack IPv6 socket that reached our IPv4 address is found in
    // the IPv6 table.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    boost::system::error_code ec;
    client.open(tcp::v6(), ec);
    if (!ec)
        client.connect({asio::ip::make_address("::ffff:127.0.0.1"), acceptor.local_endpoint().port()}, ec);
    if (ec)
        GTEST_SKIP() << "no dual-stack sockets here: " << ec.message();
    tcp::socket served = acceptor.accept();
    expectOurs(served);
}
