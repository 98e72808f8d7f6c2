// The name tables of the view vocabulary: every value written by a factory
// reads back as itself, and every table lists each value once, in the
// order its type declares them (so that a value added to an enum without
// a row shows here as a gap or a short table).

#include "UI/ViewNames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

using namespace platform::ui;
namespace json = boost::json;

namespace {

std::string word(const json::value& v)
{
    return v.is_string() ? std::string(v.get_string()) : std::string("<not a string>");
}

// Checks one table: names and values distinct, each row's name and value
// found again through nameOf and valueNamed, the rows in declaration order
// (`ordinal` gives a value's place), and `write` (a factory that puts the
// value in a tree and hands back the word it wrote) writing the row's name.
template<class T>
void expectRoundTrip(std::span<const Named<T>> table, std::function<int(T)> ordinal,
    std::function<std::string(T)> write, int expectedRows)
{
    ASSERT_EQ(static_cast<int>(table.size()), expectedRows);
    std::set<std::string_view> names;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_EQ(ordinal(row.value), i) << "out of declaration order, or a value listed twice";
        EXPECT_EQ(nameOf(row.value), row.name);
        EXPECT_EQ(valueNamed<T>(row.name), row.value);
        EXPECT_EQ(write(row.value), row.name);
        // Names are matched exactly: no case folding, no trimming.
        std::string shouted(row.name);
        shouted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[0])));
        EXPECT_FALSE(valueNamed<T>(shouted).has_value());
        EXPECT_FALSE(valueNamed<T>(std::string(row.name) + " ").has_value());
    }
    EXPECT_FALSE(valueNamed<T>("").has_value());
}

template<class E> int enumOrdinal(E e)
{
    return static_cast<int>(e);
}

const json::value& modifierArg(const View& v, std::string_view key)
{
    return v.modifiers().back().at(key);
}

} // namespace

// The last value of each enum is named in the expected counts: an enum that
// grows must grow its table too.
TEST(ViewNames, EveryTableRoundTripsThroughItsWriter)
{
    {
        SCOPED_TRACE("HorizontalAlignment");
        expectRoundTrip<HorizontalAlignment>(
            horizontalAlignmentNames, enumOrdinal<HorizontalAlignment>,
            [](HorizontalAlignment a) { return word(VStack(a, 0, {}).args().at("alignment")); },
            enumOrdinal(HorizontalAlignment::trailing) + 1);
    }
    {
        SCOPED_TRACE("VerticalAlignment");
        expectRoundTrip<VerticalAlignment>(
            verticalAlignmentNames, enumOrdinal<VerticalAlignment>,
            [](VerticalAlignment a) { return word(HStack(a, 0, {}).args().at("alignment")); },
            enumOrdinal(VerticalAlignment::lastTextBaseline) + 1);
    }
    {
        SCOPED_TRACE("Alignment");
        expectRoundTrip<Alignment>(
            alignmentNames, enumOrdinal<Alignment>,
            [](Alignment a) {
                auto fixed = word(modifierArg(Text("x").frame(1.0, 1.0, a), "alignment"));
                auto flexible = word(modifierArg(Text("x").frame(FrameBound::infinity(), a), "alignment"));
                return fixed == flexible ? fixed : fixed + " / " + flexible;
            },
            enumOrdinal(Alignment::bottomTrailing) + 1);
    }
    {
        SCOPED_TRACE("RoundedCornerStyle");
        expectRoundTrip<RoundedCornerStyle>(
            roundedCornerStyleNames, enumOrdinal<RoundedCornerStyle>,
            [](RoundedCornerStyle s) {
                auto shape = word(CapsuleView(s).args().at("style"));
                auto background =
                    word(modifierArg(Text("x").background(Color::white(), Capsule {s}), "shape").at("style"));
                return shape == background ? shape : shape + " / " + background;
            },
            enumOrdinal(RoundedCornerStyle::circular) + 1);
    }
    {
        SCOPED_TRACE("HierarchicalShapeStyle");
        expectRoundTrip<HierarchicalShapeStyle>(
            hierarchicalShapeStyleNames, enumOrdinal<HierarchicalShapeStyle>,
            [](HierarchicalShapeStyle s) {
                return word(modifierArg(Text("x").foregroundStyle(s), "style").at("hierarchical"));
            },
            enumOrdinal(HierarchicalShapeStyle::quaternary) + 1);
    }
    {
        SCOPED_TRACE("Font::TextStyle");
        expectRoundTrip<Font::TextStyle>(
            textStyleNames, enumOrdinal<Font::TextStyle>,
            [](Font::TextStyle s) { return word(Font::style(s).toJson().at("style")); },
            enumOrdinal(Font::TextStyle::caption2) + 1);
    }
    {
        SCOPED_TRACE("Font::Weight");
        expectRoundTrip<Font::Weight>(
            fontWeightNames, enumOrdinal<Font::Weight>,
            [](Font::Weight w) { return word(Font::body().weight(w).toJson().at("weight")); },
            enumOrdinal(Font::Weight::black) + 1);
    }
    {
        SCOPED_TRACE("DynamicIslandExpandedRegionPosition");
        expectRoundTrip<DynamicIslandExpandedRegionPosition>(
            regionPositionNames, enumOrdinal<DynamicIslandExpandedRegionPosition>,
            [](DynamicIslandExpandedRegionPosition p) {
                return word(DynamicIslandExpandedRegion(p, Text("x")).args().at("position"));
            },
            enumOrdinal(DynamicIslandExpandedRegionPosition::bottom) + 1);
    }
    {
        // One bit an edge, in the order a padding writes them.
        SCOPED_TRACE("Edge");
        expectRoundTrip<EdgeSet>(
            edgeNames, [](EdgeSet e) { return std::popcount(e.bits) == 1 ? std::countr_zero(e.bits) : -1; },
            [](EdgeSet e) {
                const View padded = Text("x").padding(e, 1);
                const auto& edges = modifierArg(padded, "edges").get_array();
                return edges.size() == 1 ? word(edges[0])
                                         : std::string("<") + std::to_string(edges.size()) + ">";
            },
            4);
    }
}
