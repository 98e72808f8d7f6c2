#pragma once
// The live page's HTTP vocabulary, shared by its routes and its connection
// loop: the request and response types, the parser's limits, the answers
// every route gives in the same form, and the event stream's framing.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::surface {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser with the page's limits on the header and the body.
void configure(Parser& parser);

// An answer with the headers every answer carries (no caching, no sniffing,
// no referrer).
Response answer(unsigned version, boost::beast::http::status status, std::string body,
    std::string_view type = "application/json");
Response jsonAnswer(const Request& request, boost::beast::http::status status, const boost::json::value& value);
// {"error": why}
Response refusal(unsigned version, boost::beast::http::status status, std::string_view why);
Response refusal(const Request& request, boost::beast::http::status status, std::string_view why);

using ParseFailure = std::pair<boost::beast::http::status, std::string_view>;
// How a request that does not read is answered; none where the client went
// away or fell silent, and there is no one to answer.
std::optional<ParseFailure> parseFailure(const boost::system::error_code& ec);
// That answer, which closes the connection.
Response parseFailureAnswer(ParseFailure failure);

// The path and the query of a request's target ("/a?b" is "/a" and "b").
std::string_view pathOf(const Request& request);
std::string_view queryOf(const Request& request);

// An event stream's head, sent once before its events.
std::string eventStreamHead();
// One event of the stream: the data's JSON has no line breaks.
std::string event(std::string_view name, const boost::json::value& data);

} // namespace platform::surface
