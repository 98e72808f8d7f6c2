#pragma once
// Who may use the live surface: only whoever holds this run's secret, and
// only from the page's own name.
//
// `activityctl serve` prints an address that carries the secret and a name
// of this run's own, http://tidewatch-XXXXXXXXXXXXXXXX.localhost:PORT/?token=SECRET
// (browsers resolve every *.localhost name to the loopback address). The
// first visit that presents the secret there is answered with a session
// cookie (HttpOnly, SameSite=Strict, path /), and from then on either the
// secret or that cookie lets a request in; anything else gets 403, whatever
// it asks for.
//
// Browsers keep cookies apart by host name, not by port: a cookie set for
// 127.0.0.1 would go along to every other server on 127.0.0.1, another
// user's included. The run's own name is known to the user alone, so its
// cookie reaches this server and no other; the session is never handed out
// under any other name, and a cookie presented under another name counts
// for nothing. Requests that present the secret itself (scripts, which may
// not resolve *.localhost) may also name 127.0.0.1, [::1] or localhost.
//
// Every request must name this server in Host, which keeps pages of other
// sites from reading it through a rebound DNS name, and a request that
// changes anything must come from the page's own origin with the page's key
// in X-Surface-Token: the key is a third secret, given only to the page, so
// that the secret itself never sits in a document where a script could read
// it.
//
// Secrets are compared in constant time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::surface {

// A fresh random secret, as hex (from the kernel's random source).
std::string randomToken(std::size_t bytes = 24);

// Equal, in a time that depends on the lengths only.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The value of `name` in a query string ("a=1&token=x"), percent-decoded;
// none when it is not there.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

// The value of the cookie `name` in a Cookie header; none when it is not there.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

class SurfaceAccess {
public:
    explicit SurfaceAccess(std::uint16_t port);

    std::uint16_t port() const { return port_; }
    const std::string& secret() const { return secret_; }
    const std::string& pageKey() const { return pageKey_; }
    // "tidewatch-XXXXXXXXXXXXXXXX.localhost": this run's own name.
    const std::string& hostName() const { return hostName_; }
    // "http://NAME:PORT"
    std::string origin() const;

    // What a Host header names (host names compare without regard to case).
    enum class Host {
        page, // this run's own name, with this port
        loopback, // 127.0.0.1, [::1] or localhost, with this port
        foreign, // anything else
    };
    Host classifyHost(std::string_view host) const;
    // Origin is the page's own: http://NAME:PORT.
    bool originIsOurs(std::string_view origin) const;

    // The request presents the secret in its query (and should get the cookie).
    bool presentsSecret(std::string_view query) const;
    // A Cookie header carries this run's session.
    bool presentsSession(std::string_view cookieHeader) const;
    // A Set-Cookie value that hands out the session (host-only: no Domain).
    std::string sessionCookie() const;

private:
    std::uint16_t port_;
    std::string secret_ = randomToken();
    std::string session_ = randomToken();
    std::string pageKey_ = randomToken();
    std::string hostName_ = "tidewatch-" + randomToken(8) + ".localhost";
    // Cookies are not kept apart by port: the name carries it, so that two
    // servers of one user do not overwrite each other's session.
    std::string cookieName_;
};

} // namespace platform::surface
