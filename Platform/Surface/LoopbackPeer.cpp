#include "Surface/LoopbackPeer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::surface {

namespace {

// The kernel prints each 32-bit word of an address as the number it is in
// memory, so the same copy into a word reproduces its text on any machine.
void appendWords(std::string& out, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", word);
        out += text;
    }
}

// The fields of one line of the table, split at blanks.
std::array<std::string_view, 8> fieldsOf(std::string_view line)
{
    std::array<std::string_view, 8> fields {};
    std::size_t n = 0;
    while (n < fields.size()) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        std::size_t end = line.find(' ');
        fields[n++] = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

constexpr std::string_view timeWait = "06";
constexpr std::string_view listening = "0A";

// Reads the table a piece at a time, from its start, and stops at the
// socket: a busy machine's table is long, and this runs for every
// connection.
std::optional<uid_t> ownerIn(int fd, std::string_view local, std::string_view remote)
{
    if (fd < 0)
        return std::nullopt;
    std::string pending;
    char chunk[32 * 1024];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offset += n;
        pending.append(chunk, std::size_t(n));
        std::size_t whole = pending.rfind('\n');
        if (whole == std::string::npos)
            continue;
        if (auto owner = socketOwner(std::string_view(pending).substr(0, whole + 1), local, remote))
            return owner;
        pending.erase(0, whole + 1);
    }
    return socketOwner(pending, local, remote);
}

} // namespace

std::string kernelEndpoint(const boost::asio::ip::tcp::endpoint& endpoint, bool mapped)
{
    std::string out;
    auto address = endpoint.address();
    if (address.is_v4() && !mapped) {
        auto bytes = address.to_v4().to_bytes();
        appendWords(out, bytes.data(), bytes.size());
    } else {
        auto v6 = address.is_v4()
            ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
            : address.to_v6();
        auto bytes = v6.to_bytes();
        appendWords(out, bytes.data(), bytes.size());
    }
    char port[6];
    std::snprintf(port, sizeof port, "%04X", unsigned(endpoint.port()));
    return out + ":" + port;
}

std::optional<uid_t> socketOwner(std::string_view table, std::string_view local, std::string_view remote)
{
    while (!table.empty()) {
        std::size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        // sl, local_address, rem_address, st, tx_queue:rx_queue,
        // tr:tm->when, retrnsmt, uid
        auto f = fieldsOf(line);
        if (f[1] != local || f[2] != remote || f[3] == timeWait || f[3] == listening)
            continue;
        uid_t uid = 0;
        auto [at, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
        if (ec == std::errc() && at == f[7].data() + f[7].size() && !f[7].empty())
            return uid;
    }
    return std::nullopt;
}

namespace {

// The address of an endpoint as socket diagnostics take it: four words in
// network order, an IPv4 address in the first.
void diagAddress(const boost::asio::ip::tcp::endpoint& endpoint, bool mapped, __be32 (&out)[4])
{
    auto address = endpoint.address();
    if (address.is_v4() && !mapped) {
        auto bytes = address.to_v4().to_bytes();
        std::memcpy(&out[0], bytes.data(), bytes.size());
        return;
    }
    auto v6 = address.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                              : address.to_v6();
    auto bytes = v6.to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
}

// A request for the one TCP socket of `family` with the given ends, which
// the caller fills in.
inet_diag_req_v2 exactRequest(int family)
{
    inet_diag_req_v2 request {};
    request.sdiag_family = std::uint8_t(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

enum class Asked { found, absent, unavailable };

// Sends one exact look-up; the socket found, when it was.
Asked ask(int fd, const inet_diag_req_v2& request, inet_diag_msg& found)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request = request;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof message))
        return Asked::unavailable;

    alignas(nlmsghdr) char reply[8192];
    ssize_t n;
    do
        n = ::recv(fd, reply, sizeof reply, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return Asked::unavailable;
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, std::size_t(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(h));
            return error->error == -ENOENT ? Asked::absent : Asked::unavailable;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            std::memcpy(&found, NLMSG_DATA(h), sizeof found);
            return Asked::found;
        }
    }
    return Asked::unavailable;
}

// The owner of the live socket whose local end is `local` and remote end
// `remote`, in `family`'s table.
std::optional<uid_t> askOwner(int fd, int family, const boost::asio::ip::tcp::endpoint& local,
    const boost::asio::ip::tcp::endpoint& remote, bool mapped)
{
    inet_diag_req_v2 request = exactRequest(family);
    request.id.idiag_sport = htons(local.port());
    request.id.idiag_dport = htons(remote.port());
    diagAddress(local, mapped, request.id.idiag_src);
    diagAddress(remote, mapped, request.id.idiag_dst);
    inet_diag_msg found {};
    if (ask(fd, request, found) != Asked::found || found.idiag_state == TCP_TIME_WAIT ||
        found.idiag_state == TCP_LISTEN)
        return std::nullopt;
    return found.idiag_uid;
}

// "No such socket" is also what a kernel without TCP diagnostics says of
// every socket: they are trusted once they find a listening socket made for
// the purpose.
bool diagnosticsWork(int fd)
{
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    bool found = false;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(probe, 1) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
        inet_diag_req_v2 request = exactRequest(AF_INET);
        request.id.idiag_sport = at.sin_port;
        request.id.idiag_src[0] = at.sin_addr.s_addr;
        inet_diag_msg listener {};
        found = ask(fd, request, listener) == Asked::found && listener.idiag_state == TCP_LISTEN;
    }
    ::close(probe);
    return found;
}

} // namespace

LoopbackPeers::LoopbackPeers()
    : diag_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    , tcp_(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC))
    , tcp6_(::open("/proc/net/tcp6", O_RDONLY | O_CLOEXEC))
{
    if (diag_ < 0)
        return;
    // A look-up that the kernel never answers must not hold up the server.
    timeval bound {1, 0};
    ::setsockopt(diag_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (!diagnosticsWork(diag_)) {
        ::close(diag_);
        diag_ = -1;
    }
}

LoopbackPeers::~LoopbackPeers()
{
    for (int fd : {diag_, tcp_, tcp6_})
        if (fd >= 0)
            ::close(fd);
}

std::optional<uid_t> LoopbackPeers::ownerByDiagnostics(
    const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const
{
    if (diag_ < 0)
        return std::nullopt;
    bool v4 = peer.address().is_v4();
    if (auto owner = askOwner(diag_, v4 ? AF_INET : AF_INET6, peer, us, false))
        return owner;
    // A dual-stack IPv6 socket that connected to our IPv4 address is found
    // among the IPv4 ones by a kernel that matches IPv4 packets to it; ask
    // the IPv6 table too, for one that does not.
    if (v4)
        return askOwner(diag_, AF_INET6, peer, us, true);
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeers::ownerByTables(
    const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const
{
    if (peer.address().is_v4()) {
        if (auto owner = ownerIn(tcp_, kernelEndpoint(peer), kernelEndpoint(us)))
            return owner;
        // A dual-stack IPv6 socket that connected to our IPv4 address.
        return ownerIn(tcp6_, kernelEndpoint(peer, true), kernelEndpoint(us, true));
    }
    return ownerIn(tcp6_, kernelEndpoint(peer), kernelEndpoint(us));
}

std::optional<uid_t> LoopbackPeers::owner(
    const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& us) const
{
    return exact() ? ownerByDiagnostics(peer, us) : ownerByTables(peer, us);
}

} // namespace platform::surface
