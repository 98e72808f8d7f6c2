#pragma once
// Whose process is at the other end of a loopback TCP connection.
//
// Loopback TCP has no SO_PEERCRED, but the kernel's tables of TCP sockets
// (/proc/net/tcp, /proc/net/tcp6) list every socket of this network
// namespace with the user id that made it. The peer's socket is the one
// whose local end is the peer's address and port and whose remote end is
// ours; its owner is the peer's user. A peer that has already gone (no
// such socket, or one in TIME_WAIT, which the kernel lists as root's) has
// no owner to report.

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

// The kernel's tables, held open: a look-up then needs no descriptor of
// its own, for the moment one is wanted most is when they have run out.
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

private:
    int tcp_ = -1; // /proc/net/tcp
    int tcp6_ = -1; // /proc/net/tcp6
};

} // namespace platform::surface
