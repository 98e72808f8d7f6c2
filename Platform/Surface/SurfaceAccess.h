#pragma once
// Who may use the live surface: only whoever holds this run's secret.
//
// `activityctl serve` prints an address that carries the secret
// (http://127.0.0.1:PORT/?token=SECRET). The first request that presents it
// is answered with a session cookie (HttpOnly, SameSite=Strict, path /),
// and from then on either the secret or that cookie lets a request in;
// anything else gets 403, whatever it asks for. Every request must also name
// this server in Host, which keeps pages of other sites from reading it
// through a rebound DNS name, and a request that changes anything must come
// from the page's own origin with the page's key in X-Surface-Token: the
// key is a third secret, given only to the page, so that the secret itself
// never sits in a document where a script could read it.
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

    // Host is 127.0.0.1:PORT or localhost:PORT.
    bool hostIsOurs(std::string_view host) const;
    // Origin is http://127.0.0.1:PORT or http://localhost:PORT.
    bool originIsOurs(std::string_view origin) const;

    // The request presents the secret in its query, or the session cookie.
    bool admits(std::string_view query, std::string_view cookieHeader) const;
    // The request presents the secret in its query (and should get the cookie).
    bool presentsSecret(std::string_view query) const;
    // A Set-Cookie value that hands out the session.
    std::string sessionCookie() const;

private:
    std::uint16_t port_;
    std::string secret_ = randomToken();
    std::string session_ = randomToken();
    std::string pageKey_ = randomToken();
    // Cookies are not kept apart by port: the name carries it, so that two
    // servers of one user do not overwrite each other's session.
    std::string cookieName_;
};

} // namespace platform::surface
