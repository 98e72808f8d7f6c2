#pragma once
// A content state to draw, and small helpers for comparing outlines.

#include "Shared/IslandAttributes.h"

#include <sstream>
#include <string>

using ContentState = IslandAttributes::ContentState;
using Line = IslandAttributes::Line;
using Action = IslandAttributes::Action;

// A build in progress: one linked line with a tag, one plain line, one
// action, a widget URL.
inline ContentState buildState()
{
    return ContentState("build", "hammer", std::nullopt, "3/7", "Building Quenlark",
        {Line("doc", "main.cpp", "2", "https://e.x/main"), Line("clock", "12 s", std::nullopt, std::nullopt)},
        "orange", {Action("Stop", "stop.fill", "quenlark://stop")}, "quenlark://open");
}

// `text` with every line moved right by `by` spaces.
inline std::string indented(const std::string& text, int by)
{
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line))
        out += std::string(static_cast<std::size_t>(by), ' ') + line + "\n";
    return out;
}
