/*
 * Turns a content state into one column: the title row where asked for, then the lines, then the
 * action buttons. URLs are parsed here while the views are built, and a bad one costs a line only
 * its link but an action its whole button.
 */
#include "Widget/IslandBody.h"

#include "Foundation/URL.h"
#include "Widget/IslandLine.h"
#include "Widget/IslandMark.h"

using namespace platform::ui;
using platform::URL;

View IslandBody::body() const
{
    std::vector<View> column;
    // False for the expanded island, whose leading and center regions already carry the mark and
    // the title.
    if (showsTitle) {
        column.push_back(HStack(VerticalAlignment::center, 8,
            Views(IslandMark {state, 18}.body(), Text(state.title).font(Font::headline()).lineLimit(1))));
    }
    column.push_back(ForEach(state.lines, [](const IslandAttributes::Line& line) -> View {
        // An absent URL and one that does not parse both fall through to the plain row below.
        if (line.url)
            if (auto url = URL::fromString(*line.url))
                return Link(*url, IslandLine {line}.body());
        return IslandLine {line}.body();
    }));
    // The row is there whenever there are actions, even if none of them
    // parses: it rests on the count of actions, not of links.
    if (!state.actions.empty()) {
        auto buttons =
            ForEach(state.actions, [](const IslandAttributes::Action& action) -> std::optional<View> {
                auto url = URL::fromString(action.url);
                // Of three actions with one bad URL, two buttons remain.
                if (!url)
                    return std::nullopt;
                return Link(*url,
                    Label(action.title, action.symbol)
                        .font(Font::caption().weight(Font::Weight::semibold))
                        .lineLimit(1)
                        .padding(Edge::horizontal, 8)
                        .padding(Edge::vertical, 4)
                        .background(Color::white().opacity(0.15), Capsule {RoundedCornerStyle::continuous}));
            });
        column.push_back(
            HStack(VerticalAlignment::center, 6, Views(std::move(buttons))).padding(Edge::top, 2));
    }
    // The unbounded width lets the column fill what it is offered, so short rows still start at
    // the leading edge.
    return VStack(HorizontalAlignment::leading, 6, std::move(column))
        .frame(FrameBound::infinity(), Alignment::leading);
}
