#pragma once
// What a text style and a weight come to when drawn: the point size, the
// line height and the numeric weight (100 to 900) of each. The platform's
// own metrics are its to choose; these are ours, and every renderer of the
// view layer draws with them, so that a style looks alike on every surface.

#include "UI/View.h"

namespace platform::ui {

struct TextMetrics {
    double size; // points
    double lineHeight; // points
    int weight; // 100 to 900
};

constexpr TextMetrics textMetrics(Font::TextStyle style)
{
    using S = Font::TextStyle;
    switch (style) {
    case S::largeTitle:
        return {34, 41, 400};
    case S::title:
        return {28, 34, 400};
    case S::title2:
        return {22, 28, 400};
    case S::title3:
        return {20, 25, 400};
    case S::headline:
        return {17, 22, 600};
    case S::body:
        return {17, 22, 400};
    case S::callout:
        return {16, 21, 400};
    case S::subheadline:
        return {15, 20, 400};
    case S::footnote:
        return {13, 18, 400};
    case S::caption:
        return {12, 16, 400};
    case S::caption2:
        return {11, 13, 400};
    }
    return {17, 22, 400};
}

constexpr int numericWeight(Font::Weight weight)
{
    using W = Font::Weight;
    switch (weight) {
    case W::ultraLight:
        return 100;
    case W::thin:
        return 200;
    case W::light:
        return 300;
    case W::regular:
        return 400;
    case W::medium:
        return 500;
    case W::semibold:
        return 600;
    case W::bold:
        return 700;
    case W::heavy:
        return 800;
    case W::black:
        return 900;
    }
    return 400;
}

} // namespace platform::ui
