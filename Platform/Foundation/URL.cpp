#include "Foundation/URL.h"

#include <boost/url/parse.hpp>

namespace platform {

std::optional<URL> URL::fromString(std::string_view string)
{
    // The grammar accepts the empty relative reference; a URL made of
    // nothing would link nowhere, so it is refused here.
    if (string.empty())
        return std::nullopt;
    auto parsed = boost::urls::parse_uri_reference(boost::urls::string_view(string.data(), string.size()));
    if (!parsed)
        return std::nullopt;
    return URL(std::string(string));
}

} // namespace platform
