/*
 * Builds view trees through the factories and pins down their JSON text, their equality and their
 * printed outline. Each tree is made by chaining modifiers on a factory's result, then goes out
 * through toJson and jsonText or through outline, and in one test back in through View::fromJson.
 * A further test compares the modifiers the factories make with the table that modifierKind looks
 * them up in. The tests share no state, only the tagCapsule helper, so they can run in any order.
 */
#include "Foundation/JsonWriter.h"
#include "UI/Modifiers.h"
#include "UI/View.h"
#include "UI/WidgetKit.h"
#include "Workspace/Workspace.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

using namespace platform::ui;
using platform::jsonText;
namespace json = boost::json;

namespace {

// The modifiers are stored in call order, so swapping two calls here changes both the JSON and the
// outline expected below.
View tagCapsule(std::string text)
{
    return Text(std::move(text))
        .font(Font::caption().weight(Font::Weight::semibold))
        .monospacedDigit()
        .padding(Edge::horizontal, 6)
        .padding(Edge::vertical, 2)
        .background(Color::white().opacity(0.15), Capsule {RoundedCornerStyle::continuous});
}

} // namespace

// The JSON form is what the renderer on the other side of the process reads;
// it must be exactly this text, numbers in their short form included.
TEST(ViewJson, TagCapsuleEncodesAsAgreed)
{
    // The texts are compared as strings, not as parsed values, so the order of keys counts too.
    // The horizontal padding is written as its two edges, leading then trailing, and the vertical
    // one as top then bottom.
    EXPECT_EQ(jsonText(tagCapsule("3/7").toJson()),
        R"({"kind":"Text","args":{"text":"3/7"},"children":[],"modifiers":[)"
        R"({"kind":"font","font":{"style":"caption","weight":"semibold"}},)"
        R"({"kind":"monospacedDigit"},)"
        R"({"kind":"padding","edges":["leading","trailing"],"length":6},)"
        R"({"kind":"padding","edges":["top","bottom"],"length":2},)"
        R"({"kind":"background","shape":{"kind":"Capsule","style":"continuous"},)"
        R"("fill":{"color":"white","opacity":0.15}}]})");
}

TEST(ViewJson, EveryModifierAndKindHasItsAgreedForm)
{
    // One tree and the exact text it must encode to; the name is printed on a mismatch to tell the
    // cases apart.
    struct Case {
        const char* name;
        View view;
        const char* json;
    };
    // An argument left unset is still written, as null: a frame with only a width of 16 has
    // "height":null, and a stack without spacing has "spacing":null. An unbounded width is the
    // string "infinity", since JSON has no such number. Both frame overloads write the kind
    // "frame" and differ only in their keys. The size 0.8 * 22 must come out as 17.6, and 16.0 as
    // 16.
    const Case cases[] = {
        {"system font and tint",
            Image(SystemName {"bolt"}).font(Font::system(0.8 * 22)).foregroundStyle(Color::blue()),
            R"({"kind":"Image","args":{"systemName":"bolt"},"children":[],"modifiers":[{"kind":"font","font":{"size":17.6}},{"kind":"foregroundStyle","style":{"color":"blue"}}]})"},
        {"icon resizable in a fixed frame",
            Image(platform::IconImage {"/x/a.png", "a"}).resizable().frame(16.0, 16.0),
            R"({"kind":"Image","args":{"icon":{"path":"/x/a.png","name":"a"}},"children":[],"modifiers":[{"kind":"resizable","capInsets":{"top":0,"leading":0,"bottom":0,"trailing":0},"resizingMode":"stretch"},{"kind":"frame","width":16,"height":16,"alignment":"center"}]})"},
        {"width only, hierarchical style",
            Image(SystemName {"doc"})
                .frame(16.0, std::nullopt)
                .foregroundStyle(HierarchicalShapeStyle::secondary),
            R"({"kind":"Image","args":{"systemName":"doc"},"children":[],"modifiers":[{"kind":"frame","width":16,"height":null,"alignment":"center"},{"kind":"foregroundStyle","style":{"hierarchical":"secondary"}}]})"},
        {"flexible frame, stacks",
            VStack(HorizontalAlignment::leading, 6, {HStack(VerticalAlignment::center, std::nullopt, {})})
                .frame(FrameBound::infinity(), Alignment::leading),
            R"({"kind":"VStack","args":{"alignment":"leading","spacing":6},"children":[{"kind":"HStack","args":{"alignment":"center","spacing":null},"children":[],"modifiers":[]}],"modifiers":[{"kind":"frame","minWidth":null,"maxWidth":"infinity","minHeight":null,"maxHeight":null,"alignment":"leading"}]})"},
        {"link, label, padding on all edges, activity tints",
            Link(*platform::URL::fromString("https://e.x/a"), Label("Open", "arrow.up"))
                .lineLimit(1)
                .padding(14)
                .activityBackgroundTint(Color::black().opacity(0.85))
                .activitySystemActionForegroundColor(Color::white()),
            R"({"kind":"Link","args":{"destination":"https://e.x/a"},"children":[{"kind":"Label","args":{"title":"Open","systemImage":"arrow.up"},"children":[],"modifiers":[]}],"modifiers":[{"kind":"lineLimit","lines":1},{"kind":"padding","edges":["top","leading","bottom","trailing"],"length":14},{"kind":"activityBackgroundTint","color":{"color":"black","opacity":0.85}},{"kind":"activitySystemActionForegroundColor","color":{"color":"white"}}]})"},
        {"region",
            DynamicIslandExpandedRegion(
                DynamicIslandExpandedRegionPosition::bottom, CapsuleView(RoundedCornerStyle::continuous)),
            R"({"kind":"DynamicIslandExpandedRegion","args":{"position":"bottom","priority":0},"children":[{"kind":"Capsule","args":{"style":"continuous"},"children":[],"modifiers":[]}],"modifiers":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonText(c.view.toJson()), c.json) << c.name;
}

TEST(ViewJson, ReadsBackToAnEqualTree)
{
    // The quotes, the newline and the non-ASCII letter make the text depend on escaping, and the
    // nested children carry modifiers of their own.
    const View tree = VStack(HorizontalAlignment::leading, 6,
        {tagCapsule("über \"quoted\"\n"), Text("b").lineLimit(1),
            Image(SystemName {"x"}).font(Font::system(12.8))})
                          .frame(FrameBound::infinity(), Alignment::leading);
    // Going through text rather than handing over the JSON value puts the writer and the parser in
    // the round trip as well.
    auto back = View::fromJson(boost::json::parse(jsonText(tree.toJson())));
    // The result is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tree);
    EXPECT_EQ(back->outline(), tree.outline());

    // Each text is valid JSON, so the parser accepts it and the refusal must come from
    // View::fromJson. In turn: a root that is no object, a missing modifiers key, a kind that is a
    // number, a child without any keys, and a modifier without a kind. The fourth shows that one
    // bad child rejects the whole tree.
    for (const char* bad : {R"([])", R"({"kind":"Text","args":{},"children":[]})",
             R"({"kind":1,"args":{},"children":[],"modifiers":[]})",
             R"({"kind":"Text","args":{},"children":[{}],"modifiers":[]})",
             R"({"kind":"Text","args":{},"children":[],"modifiers":[{"lines":1}]})"})
        EXPECT_FALSE(View::fromJson(boost::json::parse(bad))) << bad;
}

TEST(ViewEquality, ModifierOrderAndValuesCount)
{
    const View a = Text("t").font(Font::headline()).lineLimit(1);
    // Two trees built separately are equal, so the comparison goes by content and not by identity.
    EXPECT_EQ(a, Text("t").font(Font::headline()).lineLimit(1));
    // The same two modifiers in another order make a different view.
    EXPECT_NE(a, Text("t").lineLimit(1).font(Font::headline()));
    EXPECT_NE(a, Text("t").font(Font::headline()).lineLimit(2));
    EXPECT_NE(a, Text("T").font(Font::headline()).lineLimit(1));
    EXPECT_NE(a, Text("t").font(Font::headline().weight(Font::Weight::semibold)).lineLimit(1));
    // Equality looks at what was written, not at how it would appear: an opacity of 1 given
    // explicitly differs from none given.
    EXPECT_NE(
        Text("t").foregroundStyle(Color::white()), Text("t").foregroundStyle(Color::white().opacity(1)));
}

TEST(ViewOutline, PrintsModifiersThenChildrenIndented)
{
    const View tree = VStack(HorizontalAlignment::leading, 6,
        {HStack(VerticalAlignment::center, 8,
             {Image(SystemName {"bolt"}).font(Font::system(14.4)).foregroundStyle(Color::orange()),
                 Text("Build").font(Font::headline()).lineLimit(1)}),
            tagCapsule(""),
            Image(SystemName {"doc"})
                .frame(16.0, std::nullopt)
                .foregroundStyle(HierarchicalShapeStyle::secondary),
            ForEach(std::vector<int> {1, 2, 3},
                [](int i) -> std::optional<View> {
                    // An empty result drops the element, so 1, 2, 3 leaves only the links a:1 and
                    // a:3, with no gap or placeholder in the outline.
                    if (i == 2)
                        return std::nullopt;
                    return Link(*platform::URL::fromString("a:" + std::to_string(i)), Label("L", "s"));
                })})
                          .frame(FrameBound::infinity(), Alignment::leading)
                          .padding(14);
    // Each level indents by two spaces, and a view's modifiers stand before its children at the
    // same depth. Free text such as a title is quoted, even when empty, while words such as
    // leading are bare. The raw string ends with a newline because the last outline line has one
    // too.
    EXPECT_EQ(tree.outline(), R"(VStack(alignment: leading, spacing: 6)
  .frame(minWidth: null, maxWidth: infinity, minHeight: null, maxHeight: null, alignment: leading)
  .padding([top, leading, bottom, trailing], 14)
  HStack(alignment: center, spacing: 8)
    Image(systemName: "bolt")
      .font(system(size: 14.4))
      .foregroundStyle(orange)
    Text("Build")
      .font(headline)
      .lineLimit(1)
  Text("")
    .font(caption, semibold)
    .monospacedDigit()
    .padding([leading, trailing], 6)
    .padding([top, bottom], 2)
    .background(white.opacity(0.15), in: Capsule(style: continuous))
  Image(systemName: "doc")
    .frame(width: 16, height: null, alignment: center)
    .foregroundStyle(secondary)
  ForEach(identity: value)
    Link(destination: "a:1")
      Label(title: "L", systemImage: "s")
    Link(destination: "a:3")
      Label(title: "L", systemImage: "s")
)");
}

// The factories, the outline and the renderers share one table of modifier
// kinds; a modifier the factories make that the table does not describe, or
// whose keys stray from the table's order, would be read differently by each.
TEST(ModifierTable, DescribesEveryModifierTheFactoriesMake)
{
    // The chain has to use every kind in the table at least once, or the count at the end fails. A
    // kind added to the table therefore needs a call here.
    const View all = Image(platform::IconImage {"/x/a.png", "a"})
                         .resizable()
                         .frame(16.0, 16.0)
                         .frame(FrameBound::infinity(), Alignment::leading)
                         .font(Font::system(12))
                         .lineLimit(1)
                         .padding(4)
                         .foregroundStyle(Color::blue())
                         .foregroundStyle(HierarchicalShapeStyle::secondary)
                         .background(Color::white().opacity(0.15), Capsule {RoundedCornerStyle::continuous})
                         .monospacedDigit()
                         .activityBackgroundTint(Color::black())
                         .activitySystemActionForegroundColor(Color::white());
    // Kinds are told apart by the address of their table entry, so a kind met twice counts once.
    std::set<const ModifierKind*> seen;
    for (const auto& m : all.modifiers()) {
        const ModifierKind* kind = modifierKind(m);
        // Stops before the null pointer would be dereferenced below, and prints the modifier that
        // has no entry.
        ASSERT_TRUE(kind) << jsonText(m);
        seen.insert(kind);
        // Keys are collected in the order the factory inserted them. The kind is left out because
        // the table lists only the arguments.
        std::vector<std::string_view> keys;
        for (const auto& [key, value] : m)
            if (key != "kind")
                keys.push_back(key);
        std::vector<std::string_view> expected;
        for (const auto& argument : kind->arguments)
            expected.push_back(argument.key);
        // Comparing vectors checks the order as well as the names; a missing or extra key fails
        // too.
        EXPECT_EQ(keys, expected) << jsonText(m);
    }
    // The loop shows that each modifier made has an entry; this shows the converse, that no entry
    // was left without a modifier.
    EXPECT_EQ(seen.size(), modifierKinds().size());
    EXPECT_EQ(modifierKind(json::object {{"kind", "blur"}}), nullptr);
}

TEST(ViewOutline, ColoursPrintOneWayWithShortNumbers)
{
    EXPECT_EQ(
        outlineColor(boost::json::parse(R"({"color":"orange","opacity":0.85})")), "orange.opacity(0.85)");
    EXPECT_EQ(outlineColor(boost::json::parse(R"({"color":"blue"})")), "blue");
    // A modifier of a kind nobody here knows still prints every key it has,
    // and a known kind's keys the table does not list follow its own.
    auto tree = View::fromJson(boost::json::parse(
        R"({"kind":"Text","args":{"text":"t"},"children":[],"modifiers":[{"kind":"blur","radius":2.5},)"
        R"({"kind":"lineLimit","lines":2,"reservesSpace":true}]})"));
    ASSERT_TRUE(tree);
    // The listed argument of lineLimit prints as a bare 2, while the key the table lacks keeps its
    // label, as does the radius of the unknown kind.
    EXPECT_EQ(tree->outline(), "Text(\"t\")\n  .blur(radius: 2.5)\n  .lineLimit(2, reservesSpace: true)\n");
}
