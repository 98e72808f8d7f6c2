#pragma once
// Renders view trees, in their JSON form, to HTML and CSS.
//
// A node becomes one element; its modifiers are applied in order, innermost
// first: layout modifiers (padding, frame, background) wrap what is there so
// far in a new box, environment modifiers (font, foreground style, line
// limit, monospaced digits) style the outermost box so far, where an inner
// setting keeps precedence as it does in the view layer. Compound content
// such as ForEach adds its children to the enclosing stack.
//
// Nothing from a tree reaches the output unescaped: texts and URLs are
// escaped, and styles are built only from numbers and known names. Links
// carry their destination in a data attribute and no href, so the page can
// never navigate to a URL from the state by itself; the live page asks its
// server to open it.

#include <boost/json/value.hpp>

#include <string>

namespace platform::surface {

// What rendering one tree found besides its HTML.
struct RenderNotes {
    std::string backgroundTint; // CSS colour of activityBackgroundTint, or empty
    std::string actionForeground; // CSS colour of activitySystemActionForegroundColor, or empty
    std::string firstIcon; // the first icon image drawn, as a data: URI, or empty

    // Given by the caller: HTML the renderer places after the first row of
    // the outermost stack (the title row of a presentation), once.
    std::string afterFirstRow;
};

// The HTML of one tree (a fragment).
std::string renderTree(const boost::json::value& tree, RenderNotes& notes);

// A colour of the tree format ({"color": NAME, "opacity": N}) as CSS; empty
// when it is not one.
std::string cssColour(const boost::json::value& colour);

// The style sheet every rendered presentation needs (system colours for
// light and dark, text styles, the boxes of the presentations).
const std::string& surfaceStyleSheet();

} // namespace platform::surface
