// The name tables of the view vocabulary: every value written by a factory
// reads back as itself, and every table passes the checks of all name
// tables.

#include "UI/ViewNames.h"

#include "tests/Support/NameTableChecks.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <span>
#include <string>
#include <string_view>

using namespace platform::ui;
namespace json = boost::json;

namespace {

// A value that is not a string becomes a marker that no table row is expected to carry, so a
// factory writing a number or null shows up as a readable mismatch.
std::string word(const json::value& v)
{
    return v.is_string() ? std::string(v.get_string()) : std::string("<not a string>");
}

// One table's checks, and `write` (a factory that puts the value in a
// tree and hands back the word it wrote) writing each row's name.
template<class T>
void expectRoundTrip(std::span<const Named<T>> table, std::function<int(T)> ordinal,
    std::function<std::string(T)> write, int expectedRows)
{
    // The loop below visits only the rows that exist, so it cannot notice an enumerator without a
    // row; the expected count is handed over here for that.
    test_support::expectNameTable(table, ordinal, expectedRows);
    for (const auto& row : table)
        EXPECT_EQ(write(row.value), row.name) << "written by the factory";
}

// The callers add 1 to the ordinal of the last enumerator to get the row count, which holds only
// while the enumerators run from 0 without gaps.
template<class E> int enumOrdinal(E e)
{
    return test_support::enumOrdinal(e);
}

// Reads from the modifier added last, so the one under test must end the chain and the view must
// have at least one. The reference points into `v`; callers passing a temporary have to copy the
// word out within the same expression, as `word` does.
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
        // The type is spelled out because T cannot be deduced from a lambda passed as a
        // std::function.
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
                // Both frame overloads write an alignment. If they disagree, the two words are
                // joined, as in "center / leading", which equals no single name and shows both in
                // the failure.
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
                // The style is written in two places, the capsule's own args and the shape nested
                // in a background modifier, and both must agree.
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
        // A weight is set on an existing font, so body serves only as a carrier.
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
        // EdgeSet is a bit set, so its ordinal is the index of its single bit: bits 0b0100 give 2,
        // while 0b0011 or an empty set gives -1.
        expectRoundTrip<EdgeSet>(
            edgeNames, [](EdgeSet e) { return std::popcount(e.bits) == 1 ? std::countr_zero(e.bits) : -1; },
            [](EdgeSet e) {
                // The view needs a name here because `edges` refers into it over several
                // statements.
                const View padded = Text("x").padding(e, 1);
                const auto& edges = modifierArg(padded, "edges").get_array();
                // A row must stand for exactly one edge; a pair would yield "<2>" and fail the
                // comparison.
                return edges.size() == 1 ? word(edges[0])
                                         : std::string("<") + std::to_string(edges.size()) + ">";
            },
            4);
    }
}
