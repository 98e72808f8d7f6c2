/*
 * Turns an activity's two JSON texts into a view: the client's answer line is parsed, checked and
 * only then read, and a failure at any of these steps gives nullopt.
 */
#include "activityctl/ActivityViews.h"

#include <boost/json/parse.hpp>

namespace platform::activityctl {

ActivityViews::ActivityViews(std::string extension)
    : client_(std::move(extension))
{
}

std::optional<presentations::ActivityView> ActivityViews::of(
    std::string_view attributes, std::string_view contentState)
{
    auto answer = client_.presentations(attributes, contentState);
    if (!answer.line)
        return std::nullopt;
    // With an error code, malformed JSON is reported rather than thrown.
    boost::system::error_code ec;
    auto envelope = boost::json::parse(*answer.line, ec);
    if (ec || presentations::answerProblem(envelope))
        return std::nullopt;
    return presentations::readActivityView(envelope);
}

} // namespace platform::activityctl
