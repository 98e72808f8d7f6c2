#include "activityctl/Command.h"

#include <cmath>
#include <cstdint>

#include "ActivityKit/DateText.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <ostream>

namespace platform::activityctl {

ActivityStore& CommandContext::store()
{
    if (!store_)
        store_ = std::make_unique<ActivityStore>();
    return *store_;
}

int CommandContext::fail(std::string_view message, int status)
{
    std::string line(message);
    std::replace(line.begin(), line.end(), '\n', ' '); // always one line
    err << "activityctl: " << line << '\n';
    return status;
}

bool Arguments::has(std::string_view flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

Arguments parseArguments(
    const std::vector<std::string>& args, std::initializer_list<std::string_view> knownFlags)
{
    Arguments out;
    bool onlyPositional = false;
    for (const auto& arg : args) {
        if (!onlyPositional && arg == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && arg.size() > 1 && arg[0] == '-') {
            if (std::find(knownFlags.begin(), knownFlags.end(), arg) == knownFlags.end()) {
                if (!out.error)
                    out.error = "unknown option " + arg;
            } else {
                out.flags.push_back(arg);
            }
        } else {
            out.positional.push_back(arg);
        }
    }
    return out;
}

namespace {
boost::json::value jsonOf(const std::string& text)
{
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    return ec ? boost::json::value(text) : value;
}
} // namespace

boost::json::object recordJson(const ActivityRecord& record)
{
    boost::json::object o;
    o["id"] = record.id;
    o["type"] = record.type;
    o["activityState"] = toString(record.state);
    o["attributes"] = jsonOf(record.attributes);
    o["contentState"] = jsonOf(record.contentState);
    o["staleDate"] =
        record.staleDate ? boost::json::value(utcText(*record.staleDate)) : boost::json::value(nullptr);
    // Boost.JSON writes a double 0 as "0E0"; a whole score reads better, and
    // means the same to any JSON reader, written as an integer.
    const double score = record.relevanceScore;
    if (std::isfinite(score) && std::trunc(score) == score && std::fabs(score) < 9.0e15)
        o["relevanceScore"] = static_cast<std::int64_t>(score);
    else
        o["relevanceScore"] = score;
    return o;
}

void printJson(std::ostream& out, const boost::json::value& value)
{
    out << boost::json::serialize(value) << '\n';
}

} // namespace platform::activityctl
