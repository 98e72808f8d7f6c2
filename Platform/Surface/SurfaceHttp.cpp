/*
 * Builds the answers and event-stream text that the routes and the connection loop send, and sorts
 * read errors into those worth an answer and those met with silence. The JSON and refusal helpers
 * all end in answer(), so a header set there reaches each of them. The code keeps no state between
 * calls. pathOf() and queryOf() return views into the request, which must outlive them.
 */
#include "Surface/SurfaceHttp.h"

#include "Foundation/JsonWriter.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json/object.hpp>

namespace platform::surface {

namespace http = boost::beast::http;
namespace json = boost::json;

namespace {
constexpr std::size_t headerLimit = 16 * 1024;
constexpr std::size_t bodyLimit = 64 * 1024;
} // namespace

void configure(Parser& parser)
{
    parser.header_limit(headerLimit);
    parser.body_limit(bodyLimit);
}

// Sets no Content-Length and no keep-alive choice. parseFailureAnswer() adds both for itself; for
// any other answer they are still to be settled when it comes back from here.
Response answer(unsigned version, http::status status, std::string body, std::string_view type)
{
    Response response {status, version};
    response.set(http::field::server, "activityctl");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.body() = std::move(body);
    return response;
}

Response jsonAnswer(const Request& request, http::status status, const json::value& value)
{
    return answer(request.version(), status, platform::jsonText(value));
}

Response refusal(unsigned version, http::status status, std::string_view why)
{
    return answer(version, status, platform::jsonText(json::object {{"error", why}}));
}

Response refusal(const Request& request, http::status status, std::string_view why)
{
    return refusal(request.version(), status, why);
}

// The order of the tests matters: the limit errors and the two end-of-input errors belong to the
// same category as the syntax errors, so the category test has to come last or it would turn them
// all into a 400.
std::optional<ParseFailure> parseFailure(const boost::system::error_code& ec)
{
    // A read buffer that fills up counts as an oversized header too, so both cases give a 431.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return ParseFailure {http::status::request_header_fields_too_large, "the request's header is too large"};
    if (ec == http::error::body_limit)
        return ParseFailure {http::status::payload_too_large, "the request's body is too large"};
    // The client closed the connection, either between requests or partway through one, so there
    // is no answer to give.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message)
        return std::nullopt;
    // bad_method only serves to fetch Beast's HTTP error category; an error from elsewhere, such
    // as a socket error or a timeout, falls through to no answer.
    if (ec.category() == make_error_code(http::error::bad_method).category())
        return ParseFailure {http::status::bad_request, "the request does not read as HTTP"};
    return std::nullopt;
}

Response parseFailureAnswer(ParseFailure failure)
{
    // No request was parsed, so there is no version to echo; 11 is Beast's form of HTTP/1.1.
    Response response = refusal(11, failure.first, failure.second);
    response.keep_alive(false);
    // Comes after the body is set, since it derives Content-Length from the body's size.
    response.prepare_payload();
    return response;
}

std::string_view pathOf(const Request& request)
{
    std::string_view target = request.target();
    // Without a '?', find() gives npos and substr() keeps the whole target.
    return target.substr(0, target.find('?'));
}

std::string_view queryOf(const Request& request)
{
    std::string_view target = request.target();
    std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view {} : target.substr(mark + 1);
}

std::string eventStreamHead()
{
    // There is no Content-Length because the stream has no known end. The retry line, past the
    // header's blank line, is already event-stream text: it tells the browser to wait 1000 ms
    // before reconnecting.
    return "HTTP/1.1 200 OK\r\nServer: activityctl\r\nContent-Type: text/event-stream\r\n"
           "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n"
           "retry: 1000\n\n";
}

std::string event(std::string_view name, const json::value& data)
{
    // The blank line at the end is what makes the browser deliver the event. A line break inside
    // the data would cut it short, hence the need for JSON on one line.
    return "event: " + std::string(name) + "\ndata: " + platform::jsonText(data) + "\n\n";
}

} // namespace platform::surface
