#pragma once
// Whose process is at the other end of a loopback TCP connection.
//
// Loopback TCP has no SO_PEERCRED, but the kernel knows every socket of this
// network namespace with the user id that made it. The peer's socket is the
// one whose local end is the peer's address and port and whose remote end
// is ours; its owner is the peer's user. A peer that has already gone (no
// such socket, or one in TIME_WAIT, which the kernel reports as root's) has
// no owner to report.
//
// The kernel is asked for that one socket through its socket diagnostics
// (NETLINK_SOCK_DIAG, an exact look-up by address and port, as `ss` makes
// them), since this runs for every connection and a flood of connections
// must stay cheap to turn away. Where that interface is missing, the tables
// of /proc/net/tcp and tcp6 are read instead: the same answer, at the cost
// of the whole table, which the kernel writes out bucket by bucket.

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::surface {

// The kernel's text for an endpoint in its tables: "0100007F:1F90" for
// 127.0.0.1:8080 on a little-endian machine, 32 hex digits before the port
// in the IPv6 table. `mapped`: an IPv4 endpoint as the IPv6 table shows a
// dual-stack socket's, ::ffff:a.b.c.d.
std::string kernelEndpoint(const boost::asio::ip::tcp::endpoint& endpoint, bool mapped = false);

// The uid of the socket in `table` (the text of /proc/net/tcp or tcp6)
// whose local end is `local` and remote end `remote` (kernelEndpoint's
// text); none when the table has no such live socket.
std::optional<uid_t> socketOwner(std::string_view table, std::string_view local, std::string_view remote);

// The kernel's interfaces, held open: a look-up then needs no descriptor
// of its own, for the moment one is wanted most is when they have run out.
class LoopbackPeers {
public:
    LoopbackPeers();
    ~LoopbackPeers();
    LoopbackPeers(const LoopbackPeers&) = delete;
    LoopbackPeers& operator=(const LoopbackPeers&) = delete;

    // The user id of the process that holds the other end of our
    // connection from `peer` to `us`; none when it cannot be found.
    std::optional<uid_t> owner(
        const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const;

    // Which way the look-ups go: false when socket diagnostics are missing
    // and the /proc tables are read.
    bool exact() const { return diag_ >= 0; }

    // The same look-ups, one way alone (for tests): none where that way
    // found nothing or is not there.
    std::optional<uid_t> ownerByDiagnostics(
        const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const;
    std::optional<uid_t> ownerByTables(
        const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const;

private:
    int diag_ = -1; // a NETLINK_SOCK_DIAG socket
    int tcp_ = -1; // /proc/net/tcp
    int tcp6_ = -1; // /proc/net/tcp6
};

} // namespace platform::surface
