#pragma once
// Widgets and Live Activity presentations as values, in place of WidgetKit.
//
// An activity configuration declares, for one activity type, how an
// activity is drawn: the lock-screen presentation and the Dynamic Island
// (four expanded regions, compact leading and trailing, minimal, the widget
// URL and the keyline tint). Given the activity's attributes and content
// state in their JSON form, it reads them with the type's own `read` and
// builds the presentations, or tells why the records did not read.
//
// The presentations' JSON form (one tree per presentation; trees as in
// View.h):
//
//     {"lockScreen": tree,
//      "dynamicIsland": {"expanded": {"leading": tree, "trailing": tree,
//                                     "center": tree, "bottom": tree},
//                        "compactLeading": tree, "compactTrailing": tree,
//                        "minimal": tree,
//                        "widgetURL": string or null, "keylineTint": colour or null}}
//
// Each expanded region is a "DynamicIslandExpandedRegion" node holding its
// content. A region that was not declared is left out of "expanded".

#include "UI/View.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::ui {

enum class DynamicIslandExpandedRegionPosition { leading, trailing, center, bottom };

// A region of the expanded Dynamic Island: a node of its own around its
// content.
View DynamicIslandExpandedRegion(
    DynamicIslandExpandedRegionPosition position, View content, double priority = 0);

class DynamicIsland {
public:
    DynamicIsland(std::vector<View> expanded, View compactLeading, View compactTrailing, View minimal);

    DynamicIsland widgetURL(std::optional<URL> url) &&;
    DynamicIsland keylineTint(std::optional<Color> color) &&;
    DynamicIsland widgetURL(std::optional<URL> url) const&
    {
        return DynamicIsland(*this).widgetURL(std::move(url));
    }
    DynamicIsland keylineTint(std::optional<Color> color) const&
    {
        return DynamicIsland(*this).keylineTint(std::move(color));
    }

    const std::vector<View>& expanded() const { return expanded_; }
    const View& compactLeading() const { return compactLeading_; }
    const View& compactTrailing() const { return compactTrailing_; }
    const View& minimal() const { return minimal_; }
    const std::optional<URL>& widgetURLValue() const { return widgetURL_; }
    const std::optional<Color>& keylineTintValue() const { return keylineTint_; }

    bool operator==(const DynamicIsland&) const = default;

private:
    std::vector<View> expanded_;
    View compactLeading_;
    View compactTrailing_;
    View minimal_;
    std::optional<URL> widgetURL_;
    std::optional<Color> keylineTint_;
};

// Everything one activity shows, as drawn from one content state.
struct ActivityPresentations {
    View lockScreen;
    DynamicIsland dynamicIsland;

    json::value toJson() const;
    // The same JSON text as jsonText(toJson()), written straight to `out`.
    void writeJson(JsonWriter& out) const;
    std::string jsonText() const;
    // Reads the JSON form back; none when `value` is not of that form. The
    // widget URL is kept as written (a renderer may want to show even a URL
    // that the extension should never have sent).
    static std::optional<ActivityPresentations> fromJson(const json::value& value);
    // An outline of every presentation, headed by its name:
    //     lockScreen:
    //       VStack(...)
    //     dynamicIsland.expanded:
    //       DynamicIslandExpandedRegion(position: leading, priority: 0)
    //     ...
    //     dynamicIsland.widgetURL: "https://..." (or none)
    //     dynamicIsland.keylineTint: blue
    std::string outline() const;

    bool operator==(const ActivityPresentations&) const = default;
};

// A widget URL as the outlines print it: the URL as a JSON string, or none.
std::string outlineWidgetURL(const std::optional<URL>& url);

// What the platform passes to the builders: the activity's records.
template<class Attributes> struct ActivityViewContext {
    Attributes attributes;
    typename Attributes::ContentState state;
};

class ActivityConfiguration {
public:
    // The drawn presentations, or why the records did not read.
    using Result = std::variant<ActivityPresentations, std::string>;

    // A configuration for activities of type `Attributes`: a record with a
    // nested `ContentState`, both readable from JSON with
    // `read(value, at)` returning a result with `ok()`, `value()` and
    // `error().describe()`, and a static `activityTypeName`.
    template<class Attributes, class Content, class Island>
    static ActivityConfiguration forType(Content content, Island dynamicIsland)
    {
        ActivityConfiguration c;
        c.activityType_ = std::string(Attributes::activityTypeName);
        c.draw_ = [content, dynamicIsland](
                      const json::value& attributes, const json::value& state) -> Result {
            auto a = Attributes::read(attributes, "attributes");
            if (!a.ok())
                return a.error().describe();
            auto s = Attributes::ContentState::read(state, "contentState");
            if (!s.ok())
                return s.error().describe();
            ActivityViewContext<Attributes> context {std::move(a).value(), std::move(s).value()};
            return ActivityPresentations {content(context), dynamicIsland(context)};
        };
        return c;
    }

    const std::string& activityType() const { return activityType_; }

    // Reads the records and draws them.
    Result presentations(const json::value& attributes, const json::value& contentState) const
    {
        return draw_(attributes, contentState);
    }

private:
    ActivityConfiguration() = default;
    std::string activityType_;
    std::function<Result(const json::value&, const json::value&)> draw_;
};

// The widgets a bundle declares, in order.
using WidgetBundleBody = std::vector<ActivityConfiguration>;

} // namespace platform::ui
