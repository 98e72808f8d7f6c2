#include "Surface/LoopbackPeer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

LoopbackPeers::LoopbackPeers()
    : tcp_(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC))
    , tcp6_(::open("/proc/net/tcp6", O_RDONLY | O_CLOEXEC))
{
}

LoopbackPeers::~LoopbackPeers()
{
    for (int fd : {tcp_, tcp6_})
        if (fd >= 0)
            ::close(fd);
}

std::optional<uid_t> LoopbackPeers::owner(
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

} // namespace platform::surface
