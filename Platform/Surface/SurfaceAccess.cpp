/*
 * Makes this run's secrets and tests what a request presents against them. The free functions draw
 * random hex, compare in constant time and pick values out of query strings and Cookie headers;
 * SurfaceAccess joins them with the names and tokens fixed when it is built. Its tests change
 * nothing, so they can be called in any order.
 */
#include "Surface/SurfaceAccess.h"

#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace platform::surface {

// The result is twice as long as the count of bytes: the default 24 give 48 hex digits.
std::string randomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    for (std::size_t done = 0; done < bytes;) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from where it stopped. Any other failure throws rather than return a weak token.
        ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
        if (n > 0)
            done += std::size_t(n);
        else if (errno != EINTR)
            throw std::runtime_error("no random source for the surface's secret");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all the bytes, so that the place of the first difference does
    // not show in the time taken.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= (unsigned char)(a[i] ^ b[i]);
        // Keeps the compiler from ending the loop at the first difference.
        asm volatile("" : "+r"(diff));
    }
    return diff == 0;
}

// The first pair with the name decides, even if a later one would decode. Names are compared as
// written, without decoding; "token" with no equals sign gives an empty value, not none.
std::optional<std::string> queryValue(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        // Steps over the ampersand too; the last pair has none, hence the min.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name)
            continue;
        std::string_view raw = eq == std::string_view::npos ? std::string_view {} : pair.substr(eq + 1);
        auto decoded = boost::urls::make_pct_string_view(boost::core::string_view(raw.data(), raw.size()));
        if (!decoded)
            return std::nullopt; // a broken escape presents nothing
        return decoded->decode();
    }
    return std::nullopt;
}

// The value is a view into the header, valid as long as that is, and is not decoded. A piece
// without an equals sign is passed over.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        std::string_view pair = header.substr(0, header.find(';'));
        header.remove_prefix(std::min(header.size(), pair.size() + 1));
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return pair.substr(eq + 1);
    }
    return std::nullopt;
}

SurfaceAccess::SurfaceAccess(std::uint16_t port)
    : port_(port)
    , cookieName_("tw_session_" + std::to_string(port))
{
}

std::string SurfaceAccess::origin() const
{
    return "http://" + hostName_ + ":" + std::to_string(port_);
}

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // tolower is undefined for negative values, which a plain char may hold, hence the casts.
        return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
    });
}

} // namespace

// The port must be there and match. With port 8080, "LOCALHOST:8080" loses ":8080" and is
// loopback; "localhost" alone is foreign.
SurfaceAccess::Host SurfaceAccess::classifyHost(std::string_view host) const
{
    std::string suffix = ":" + std::to_string(port_);
    if (!host.ends_with(suffix))
        return Host::foreign;
    host.remove_suffix(suffix.size());
    if (equalIgnoringCase(host, hostName_))
        return Host::page;
    for (std::string_view loopback : {"127.0.0.1", "[::1]", "localhost"})
        if (equalIgnoringCase(host, loopback))
            return Host::loopback;
    return Host::foreign;
}

// Scheme, name and port are compared as one string, so even a trailing slash makes it foreign.
bool SurfaceAccess::originIsOurs(std::string_view origin) const
{
    return equalIgnoringCase(origin, this->origin());
}

bool SurfaceAccess::presentsSecret(std::string_view query) const
{
    auto token = queryValue(query, "token");
    return token && constantTimeEqual(*token, secret_);
}

bool SurfaceAccess::presentsSession(std::string_view cookieHeader) const
{
    auto session = cookieValue(cookieHeader, cookieName_);
    return session && constantTimeEqual(*session, session_);
}

// With no Max-Age or Expires, the browser drops the cookie when its own session ends.
std::string SurfaceAccess::sessionCookie() const
{
    return cookieName_ + "=" + session_ + "; HttpOnly; SameSite=Strict; Path=/";
}

} // namespace platform::surface
