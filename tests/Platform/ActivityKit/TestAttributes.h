#pragma once
// A small attributes type for exercising the service without the system's
// own model: a name, and a content state that is one text.

#include "ActivityKit/Activity.h"

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

struct TestAttributes {
    static constexpr std::string_view activityTypeName = "TestAttributes";

    struct ContentState {
        std::string text;

        static std::optional<ContentState> read(const boost::json::value& v)
        {
            auto* o = v.if_object();
            if (!o || !o->contains("text") || !o->at("text").is_string())
                return std::nullopt;
            return ContentState {std::string(o->at("text").as_string())};
        }
        boost::json::value write() const { return boost::json::object {{"text", text}}; }
        bool operator==(const ContentState&) const = default;
    };

    std::string name;

    static std::optional<TestAttributes> read(const boost::json::value& v)
    {
        auto* o = v.if_object();
        if (!o || !o->contains("name") || !o->at("name").is_string())
            return std::nullopt;
        return TestAttributes {std::string(o->at("name").as_string())};
    }
    boost::json::value write() const { return boost::json::object {{"name", name}}; }
};

// Another type, to show that lists and limits are per type.
struct OtherAttributes : TestAttributes {
    static constexpr std::string_view activityTypeName = "OtherAttributes";
};

// The content both back ends' tests hand to request and update.
inline platform::ActivityContent<TestAttributes::ContentState> content(
    std::string text, std::optional<platform::Date> stale = {})
{
    return {TestAttributes::ContentState {std::move(text)}, stale, 0.0};
}
