#pragma once
// One detail line: a symbol in a fixed column, the text, and the tag in a
// capsule when the line has one. Whether the line links anywhere is the
// body's business; the line never reads its `url`.

#include "Shared/IslandAttributes.h"
#include "UI/View.h"

struct IslandLine {
    IslandAttributes::Line line;

    platform::ui::View body() const;
};
