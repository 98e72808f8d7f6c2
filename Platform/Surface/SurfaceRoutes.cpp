/*
 * Answers the page's requests: the page itself, the list of activities, and the two actions that
 * open a link or dismiss an activity. handle() passes each request through gate() first and then
 * picks a route by path; the API routes refresh the shared model before they read it. The actions
 * also check the origin and the page's key, act only on an activity the model shows, and hand
 * their store write to the writer, suspending until it finishes or the time bound runs out. Since
 * other requests can run during that wait, nothing taken from the model may be used after it.
 */
#include "Surface/SurfaceRoutes.h"

#include "ActivityKit/ActivityStore.h"
#include "Surface/StoreWriter.h"
#include "Surface/SurfaceAccess.h"
#include "Surface/SurfaceModel.h"
#include "Surface/SurfacePage.h"
#include "Workspace/OpenBudget.h"
#include "Workspace/OpenURL.h"

#include <boost/beast/http/field.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <iterator>

namespace platform::surface {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

// The model, access, writer and budget are held by reference and must outlive this object and any
// handler still suspended.
SurfaceRoutes::SurfaceRoutes(asio::any_io_executor executor, SurfaceModel& model, const SurfaceAccess& access,
    StoreWriter& writer, OpenBudget& budget, Opener opener, std::chrono::milliseconds storeWriteBound)
    : executor_(std::move(executor))
    , model_(model)
    , access_(access)
    , writer_(writer)
    , budget_(budget)
    , opener_(std::move(opener))
    , storeWriteBound_(storeWriteBound)
{
}

// Two proofs count: the secret in the query, under any host name that passed the gate, or a
// session cookie, under the page's own name only.
bool SurfaceRoutes::admitted(const Request& request) const
{
    if (access_.presentsSecret(queryOf(request)))
        return true;
    // The session counts only under the page's own name: a cookie is never
    // handed out under another, so one presented there came from elsewhere.
    if (access_.classifyHost(request[http::field::host]) != SurfaceAccess::Host::page)
        return false;
    // A request may carry several Cookie fields, so each is tried; looking up the field by name
    // would see only the first.
    auto [first, last] = request.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field)
        if (access_.presentsSession(field->value()))
            return true;
    return false;
}

// An empty result means the request may go on. The host is judged before the secret, so a request
// under a foreign name is refused even if it carries the right secret.
std::optional<Response> SurfaceRoutes::gate(const Request& request) const
{
    // Two Host headers could name two servers at once, each check reading
    // the one it likes; a request must name exactly one.
    if (request.count(http::field::host) > 1)
        return refusal(request, http::status::bad_request, "the request names more than one host");
    if (access_.classifyHost(request[http::field::host]) == SurfaceAccess::Host::foreign)
        return refusal(request, http::status::forbidden, "this server answers only to its own address");
    if (!admitted(request)) {
        // Someone who opens the bare address in a browser gets a readable hint; other paths get
        // the JSON refusal.
        if (pathOf(request) == "/")
            return answer(request.version(), http::status::forbidden,
                "Open the address that activityctl serve printed: it carries this run's secret.\n",
                "text/plain; charset=utf-8");
        return refusal(request, http::status::forbidden, "the request lacks this run's secret");
    }
    return std::nullopt;
}

bool SurfaceRoutes::isEventStream(const Request& request)
{
    return pathOf(request) == "/api/events" && request.method() == http::verb::get;
}

// Expects a request that has passed gate(). A first visit under another accepted name takes three
// steps: a redirect to the page's own origin with the secret, a redirect to "/" that sets the
// cookie, then the page itself, admitted by that cookie.
Response SurfaceRoutes::page(const Request& request) const
{
    if (access_.presentsSecret(queryOf(request))) {
        Response response = answer(request.version(), http::status::see_other, {}, "text/plain");
        if (access_.classifyHost(request[http::field::host]) != SurfaceAccess::Host::page) {
            // The session is handed out under the page's own name alone.
            response.set(http::field::location, access_.origin() + "/?token=" + access_.secret());
            return response;
        }
        // The secret buys a session; the address bar, the history and any
        // copy of the page's address lose the secret.
        response.set(http::field::location, "/");
        response.set(http::field::set_cookie, access_.sessionCookie());
        return response;
    }
    // A fresh nonce for each page served; the same value goes into the script tag and the policy
    // header.
    std::string nonce = randomToken(16);
    Response response = answer(
        request.version(), http::status::ok, surfacePage(access_.pageKey(), nonce), "text/html; charset=utf-8");
    response.set("Content-Security-Policy", surfacePagePolicy(nonce));
    response.set("X-Frame-Options", "DENY");
    return response;
}

// The request is taken by reference across suspensions, so the caller must keep it alive until the
// coroutine ends.
asio::awaitable<Response> SurfaceRoutes::handle(const Request& request)
{
    if (auto refused = gate(request))
        co_return *refused;

    std::string_view path = pathOf(request);
    std::string_view query = queryOf(request);

    if (path == "/" || path == "/index.html") {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            co_return refusal(request, http::status::method_not_allowed, "only GET here");
        co_return page(request);
    }
    if (path == "/api/activities" || path == "/api/events") {
        if (request.method() != http::verb::get)
            co_return refusal(request, http::status::method_not_allowed, "only GET here");
        // refresh() throws when the store cannot be read; this becomes a 503, and the model keeps
        // its previous list for the next attempt.
        try {
            model_.refresh();
        } catch (const std::exception& e) {
            co_return refusal(request, http::status::service_unavailable, e.what());
        }
        // Reached through here, the events path gives one event with the current list and ends,
        // instead of staying open.
        if (path == "/api/events")
            co_return answer(
                request.version(), http::status::ok, event("activities", model_.activitiesJson()), "text/event-stream");
        auto since = queryValue(query, "since");
        // Compared as text after the refresh, so only the exact current number gets the short
        // answer: at generation 7, "7" does, while "6", "07" or no value at all gets the full
        // list.
        if (since && *since == std::to_string(model_.generation()))
            co_return jsonAnswer(
                request, http::status::ok, json::object {{"generation", model_.generation()}, {"unchanged", true}});
        co_return jsonAnswer(request, http::status::ok, model_.activitiesJson());
    }
    if (path == "/api/open" || path == "/api/dismiss") {
        if (request.method() != http::verb::post)
            co_return refusal(request, http::status::method_not_allowed, "only POST here");
        // The cookie or the secret alone is not enough to change something: the request must also
        // come from the page's origin and carry the key that was written into the page.
        if (!access_.originIsOurs(request[http::field::origin]))
            co_return refusal(request, http::status::forbidden, "requests must come from the surface's own page");
        // Compared in constant time, so that the time taken does not tell how much of a guess was
        // right.
        if (!constantTimeEqual(request["X-Surface-Token"], access_.pageKey()))
            co_return refusal(request, http::status::forbidden, "the request lacks the page's key");
        boost::system::error_code ec;
        json::value body = json::parse(request.body(), ec);
        // Each step yields null instead of throwing: a body that is not JSON, is not an object,
        // lacks "id" or has one that is not a string, such as {"id": 5}, ends in the same 400.
        const json::object* o = ec ? nullptr : body.if_object();
        const json::string* id = o && o->contains("id") ? o->at("id").if_string() : nullptr;
        if (!id)
            co_return refusal(request, http::status::bad_request, "the request names no activity");
        if (path == "/api/dismiss")
            co_return co_await dismiss(request, std::string(*id));
        const json::string* url = o->contains("url") ? o->at("url").if_string() : nullptr;
        if (!url)
            co_return refusal(request, http::status::bad_request, "the request names no URL");
        // The strings are passed by value, so the called coroutine owns its copies while it is
        // suspended.
        co_return co_await open(request, std::string(*id), std::string(*url));
    }
    co_return refusal(request, http::status::not_found, "nothing here");
}

// Opens first and records afterwards. Once the opener has started, the link cannot be taken back,
// so each later failure still says that it was opened.
asio::awaitable<Response> SurfaceRoutes::open(const Request& request, std::string id, std::string url)
{
    try {
        model_.refresh();
    } catch (const std::exception& e) {
        co_return refusal(request, http::status::service_unavailable, e.what());
    }
    // Points into the model's list. It stays valid here because nothing suspends before its last
    // use; after the wait below, another request may have refreshed the model.
    const SurfaceModel::Shown* activity = model_.find(id);
    if (!activity)
        co_return refusal(request, http::status::not_found, "no such activity on screen");
    // Only what the activity itself offers is opened, never a URL a request
    // made up.
    const auto& offered = activity->presentations.destinations;
    // The match is on the exact string, so the URL must be spelled as the activity's own link is.
    if (std::find(offered.begin(), offered.end(), url) == offered.end())
        co_return refusal(request, http::status::unprocessable_entity, "the activity offers no such link");
    // Taken only after the checks above, so requests for unknown activities or links do not use up
    // the allowance.
    if (!budget_.take())
        co_return refusal(request, http::status::too_many_requests, "too many links opened at once");
    OpenURLResult opened = opener_(url);
    if (!opened.started)
        co_return refusal(request, http::status::bad_gateway, opened.error);
    // (Named, not a temporary of the co_await: GCC 12 destroys such
    // temporaries twice.)
    std::function<void(ActivityStore&)> record = [id, url](ActivityStore& s) { s.recordOpen(id, url); };
    // The write holds its own copies of id and url, so it does not depend on this coroutine, which
    // may stop waiting before the write is done.
    auto journaled = co_await writer_.run(executor_, std::move(record), storeWriteBound_);
    switch (journaled.kind) {
    // Running out of time does not cancel the write for certain, so the message says only that the
    // journal may miss it.
    case StoreWriter::Outcome::Kind::unfinished:
        co_return refusal(
            request, http::status::service_unavailable, "opened, but the store is busy: the journal may miss it");
    case StoreWriter::Outcome::Kind::failed:
        co_return refusal(request, http::status::internal_server_error,
            "opened, but the journal could not record it: " + journaled.error);
    case StoreWriter::Outcome::Kind::written:
        break;
    }
    co_return jsonAnswer(request, http::status::ok, json::object {{"opened", url}});
}

// Follows the same path as open(), without a link to check or a budget to spend. The model's list
// is not edited here: the activity leaves it when a later refresh() reads the store.
asio::awaitable<Response> SurfaceRoutes::dismiss(const Request& request, std::string id)
{
    try {
        model_.refresh();
    } catch (const std::exception& e) {
        co_return refusal(request, http::status::service_unavailable, e.what());
    }
    // Only tests that the activity is shown and keeps no pointer across the wait. The answer is a
    // 409, where open() gives a 404 for the same case.
    if (!model_.find(id))
        co_return refusal(request, http::status::conflict, "no such activity on screen");
    std::function<void(ActivityStore&)> write = [id](ActivityStore& s) { s.dismiss(id); };
    auto outcome = co_await writer_.run(executor_, std::move(write), storeWriteBound_);
    switch (outcome.kind) {
    case StoreWriter::Outcome::Kind::unfinished:
        co_return refusal(request, http::status::service_unavailable,
            "the store is busy; the activity may still be dismissed when it frees up");
    case StoreWriter::Outcome::Kind::failed:
        // Nothing has happened yet when this write fails, unlike in open(), so the store's error
        // is passed on as a plain 503.
        co_return refusal(request, http::status::service_unavailable, outcome.error);
    case StoreWriter::Outcome::Kind::written:
        break;
    }
    co_return jsonAnswer(request, http::status::ok, json::object {{"dismissed", id}});
}

} // namespace platform::surface
