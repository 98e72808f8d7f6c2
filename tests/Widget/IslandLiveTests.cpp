/*
 * Draws the live activity from a state and checks the whole result: the outline of every
 * presentation, the effect of single fields, refused input and the JSON round trip. State and
 * attributes are first written as JSON records and handed to the configuration from
 * `IslandLive().body()`, which returns either the presentations or an error text. Most tests start
 * from `buildState()`, change one field and compare with the unchanged drawing, so an unintended
 * side effect shows as a difference.
 */
#include "Foundation/JsonWriter.h"
#include "Widget/Glimmerpanes.h"
#include "Widget/IslandLive.h"
#include "tests/Widget/States.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;

using platform::ui::ActivityPresentations;

namespace {

// A refused record is first reported with its error text; `std::get` then throws on the wrong
// alternative and ends the test, so callers can use the result unchecked.
ActivityPresentations draw(const ContentState& state, const std::string& name = "Quenlark")
{
    auto result = IslandLive().body().presentations(IslandAttributes(name).write(), state.write());
    if (auto* error = std::get_if<std::string>(&result))
        ADD_FAILURE() << *error;
    return std::get<ActivityPresentations>(result);
}

} // namespace

TEST(IslandLive, EveryPresentationOfABuild)
{
    // The rows that the lock screen and the expanded bottom region share, already indented by 2 to
    // sit inside a VStack. Each use indents again: by 2 under `lockScreen:`, which puts the first
    // ForEach at column 4, and by 4 under the bottom region, which puts it at column 6.
    const std::string body = indented(R"(ForEach(identity: value)
  Link(destination: "https://e.x/main")
    HStack(alignment: center, spacing: 6)
      .font(callout)
      Image(systemName: "doc")
        .frame(width: 16, height: null, alignment: center)
        .foregroundStyle(secondary)
      Text("main.cpp")
        .lineLimit(1)
      Text("2")
        .font(caption, semibold)
        .monospacedDigit()
        .padding([leading, trailing], 6)
        .padding([top, bottom], 2)
        .background(white.opacity(0.15), in: Capsule(style: continuous))
  HStack(alignment: center, spacing: 6)
    .font(callout)
    Image(systemName: "clock")
      .frame(width: 16, height: null, alignment: center)
      .foregroundStyle(secondary)
    Text("12 s")
      .lineLimit(1)
HStack(alignment: center, spacing: 6)
  .padding([top], 2)
  ForEach(identity: value)
    Link(destination: "quenlark://stop")
      Label(title: "Stop", systemImage: "stop.fill")
        .font(caption, semibold)
        .lineLimit(1)
        .padding([leading, trailing], 8)
        .padding([top, bottom], 4)
        .background(white.opacity(0.15), in: Capsule(style: continuous))
)",
        2);
    const std::string frame = "  .frame(minWidth: null, maxWidth: infinity, minHeight: null, maxHeight: "
                              "null, alignment: leading)\n";
    // Only the lock screen has the title row inside its column. In the expanded island the symbol
    // and title have regions of their own, so the bottom region goes straight from the frame to
    // the shared rows.
    const std::string expected = "lockScreen:\n" +
        indented("VStack(alignment: leading, spacing: 6)\n" + frame +
                "  .padding([top, leading, bottom, trailing], 14)\n"
                "  .activityBackgroundTint(black.opacity(0.85))\n"
                "  .activitySystemActionForegroundColor(white)\n"
                "  HStack(alignment: center, spacing: 8)\n"
                "    Image(systemName: \"hammer\")\n"
                "      .font(system(size: 14.4))\n"
                "      .foregroundStyle(orange)\n"
                "    Text(\"Building Quenlark\")\n"
                "      .font(headline)\n"
                "      .lineLimit(1)\n" +
                body,
            2) +
        R"(dynamicIsland.expanded:
  DynamicIslandExpandedRegion(position: leading, priority: 0)
    Image(systemName: "hammer")
      .font(system(size: 17.6))
      .foregroundStyle(orange)
  DynamicIslandExpandedRegion(position: trailing, priority: 0)
    Text("3/7")
      .font(callout, semibold)
      .monospacedDigit()
      .foregroundStyle(orange)
  DynamicIslandExpandedRegion(position: center, priority: 0)
    Text("Building Quenlark")
      .font(headline)
      .lineLimit(1)
  DynamicIslandExpandedRegion(position: bottom, priority: 0)
)" + indented("VStack(alignment: leading, spacing: 6)\n" + frame + body, 4) +
        R"(dynamicIsland.compactLeading:
  Image(systemName: "hammer")
    .font(system(size: 12.8))
    .foregroundStyle(orange)
dynamicIsland.compactTrailing:
  Text("3/7")
    .monospacedDigit()
    .foregroundStyle(orange)
dynamicIsland.minimal:
  Image(systemName: "hammer")
    .font(system(size: 12.8))
    .foregroundStyle(orange)
dynamicIsland.widgetURL: "quenlark://open"
dynamicIsland.keylineTint: orange
)";
    EXPECT_EQ(draw(buildState()).outline(), expected);
}

TEST(IslandLive, WidgetURLOnlyWhenPresentAndParsing)
{
    const auto reference = draw(buildState());
    // The second value is the URL expected on the island. An absent, an empty and an unparseable
    // URL must all end as none; `%zz` fails because a percent sign must be followed by two
    // hexadecimal digits.
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> widgetURL;
    } cases[] = {
        {"quenlark://open", "quenlark://open"},
        {"https://e.x/a?b=1#c", "https://e.x/a?b=1#c"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"https://e.x/%zz", std::nullopt},
    };
    for (const auto& c : cases) {
        auto state = buildState();
        state.url = c.url;
        const auto drawn = draw(state);
        // Setting the reference's URL on the drawn island must give back the reference island,
        // which shows that the URL was the only difference between them.
        const auto& url = drawn.dynamicIsland.widgetURLValue();
        EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.widgetURL)
            << c.url.value_or("(absent)");
        // Nothing else changes, the lock screen least of all.
        EXPECT_EQ(
            drawn.dynamicIsland.widgetURL(reference.dynamicIsland.widgetURLValue()), reference.dynamicIsland);
        EXPECT_EQ(drawn.lockScreen, reference.lockScreen);
    }
}

// Both fields are required or read but never drawn. The title "Building Quenlark" therefore comes
// from the state, and stays the same when the attributes name someone else or nobody.
TEST(IslandLive, ModeAndAttributesNameChangeNothing)
{
    const auto reference = draw(buildState());
    auto otherMode = buildState();
    otherMode.mode = "idle";
    EXPECT_EQ(draw(otherMode), reference);
    EXPECT_EQ(draw(buildState(), "Someone else"), reference);
    EXPECT_EQ(draw(buildState(), ""), reference);
}

TEST(IslandLive, TintReachesKeylineTrailingTextsAndSymbolOnly)
{
    auto state = buildState();
    // Colour names are matched exactly: the capital letter makes this an unknown name, which is
    // drawn in blue instead of being refused.
    state.tint = "Orange";
    const auto drawn = draw(state);
    const auto reference = draw(buildState());
    // Every colour in the drawing is the tint's: the keyline, both trailing
    // texts and the three marks' symbols; nothing else mentions it.
    std::string expected = reference.outline();
    int replaced = 0;
    // Each search starts again from the beginning, which ends because the replacement does not
    // contain the word searched for. The 6 is the length of "orange".
    for (std::size_t at; (at = expected.find("orange")) != std::string::npos; ++replaced)
        expected.replace(at, 6, "blue");
    // The seven are the symbols of the lock screen, expanded leading, compact leading and minimal
    // presentations, the expanded and compact trailing texts, and the keyline. Without the count,
    // a reference that had lost its tint would go unnoticed.
    EXPECT_EQ(replaced, 7);
    EXPECT_EQ(drawn.outline(), expected);
}

TEST(IslandLive, EmptyTrailAndTitleGiveEmptyTexts)
{
    auto state = buildState();
    state.trail = "";
    state.title = "";
    const auto drawn = draw(state);
    EXPECT_EQ(drawn.dynamicIsland.compactTrailing().args().at("text").as_string(), "");
    // Regions come in the order leading, trailing, center, bottom, so index 1 holds the trail and
    // index 2 the title. An empty string must still produce a Text; `at` would throw if the
    // element had no such argument.
    EXPECT_EQ(drawn.dynamicIsland.expanded()[1].children()[0].args().at("text").as_string(), "");
    EXPECT_EQ(drawn.dynamicIsland.expanded()[2].children()[0].args().at("text").as_string(), "");
}

TEST(IslandLive, RecordsThatDoNotReadAreRefusedWithTheirKey)
{
    const auto config = IslandLive().body();
    auto state = buildState().write();
    // The attributes stay valid here and the state stays valid in the second half, so the prefix
    // of the error, `contentState` or `attributes`, can only come from the record that was
    // spoiled.
    state.as_object().erase("lines");
    auto refused = config.presentations(IslandAttributes("Quenlark").write(), state);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "missing key at contentState.lines");

    refused = config.presentations(json::object {{"name", 3}}, buildState().write());
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "wrong JSON type at attributes.name");
}

TEST(Glimmerpanes, BundlesTheOneWidgetForIslandAttributes)
{
    const auto widgets = Glimmerpanes().body();
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_EQ(widgets[0].activityType(), "IslandAttributes");
}

TEST(ActivityPresentations, JsonFormReadsBack)
{
    // Runs once with and once without a URL, since an absent optional has to survive the trip as
    // well.
    for (auto url : {std::optional<std::string>("quenlark://open"), std::optional<std::string>()}) {
        auto state = buildState();
        state.url = url;
        const auto drawn = draw(state);
        // Goes through actual JSON text, not just the value in memory, so the writer and parser
        // are part of the check.
        auto back = ActivityPresentations::fromJson(json::parse(platform::jsonText(drawn.toJson())));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, drawn);
        EXPECT_EQ(back->outline(), drawn.outline());
    }
}
