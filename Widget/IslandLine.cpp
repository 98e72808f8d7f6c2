#include "Widget/IslandLine.h"

using namespace platform::ui;

View IslandLine::body() const
{
    auto row = Views(
        // A fixed 16-point column keeps the texts of successive lines
        // aligned whatever the width of each symbol.
        Image(SystemName {line.symbol})
            .frame(16.0, std::nullopt)
            .foregroundStyle(HierarchicalShapeStyle::secondary),
        Text(line.text).lineLimit(1));
    if (line.tag) {
        row.push_back(
            Text(*line.tag)
                .font(Font::caption().weight(Font::Weight::semibold))
                .monospacedDigit()
                .padding(Edge::horizontal, 6)
                .padding(Edge::vertical, 2)
                .background(Color::white().opacity(0.15), Capsule {RoundedCornerStyle::continuous}));
    }
    return HStack(VerticalAlignment::center, 6, std::move(row)).font(Font::callout());
}
