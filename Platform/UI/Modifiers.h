#pragma once
// What each modifier kind is: its name, how its effect reaches the view, and
// its arguments (JSON key, how an outline introduces it, what kind of value
// it holds), in the order a modifier object writes them. One table serves
// everyone who handles modifiers:
//
// - the view factories (View::font, View::padding, ...) write a modifier's
//   keys in the table's order, so the JSON form cannot drift from it;
// - the outline printer prints each argument with the table's label:
//   positional ones bare (".lineLimit(1)"), the others as "label: value"
//   (".background(white.opacity(0.15), in: Capsule(style: continuous))",
//   ".frame(width: 16, height: null, alignment: center)");
// - a renderer asks for a modifier's role instead of matching names:
//
//       const ModifierKind* kind = modifierKind(modifierObject);
//       if (!kind)                        // a kind this table does not know
//           ... mark it, draw the view unmodified ...
//       else switch (kind->role) {
//       case ModifierRole::environment:   // font, lineLimit, foregroundStyle, ...:
//           ...                           // style the box; an inner one of the same name wins
//       case ModifierRole::wrapper:       // padding, frame, background:
//           ...                           // a new box around the view so far
//       case ModifierRole::content:       // resizable: the view's own drawing
//       case ModifierRole::presentation:  // activityBackgroundTint, ...: the whole
//           ...                           // presentation's, not the box's
//       }
//
//   and reads each argument by `argument(key)->type`, which says what JSON
//   form to expect (a number, a colour, a font, ...).
//
// A tree read from elsewhere may hold kinds or keys that the table does not
// list; they are kept, and printed or skipped generically by whoever meets
// them. "frame" has two forms (fixed and flexible) with different keys, so
// it has two rows; `modifierKind` picks the one whose keys a modifier uses.

#include <boost/json/object.hpp>

#include <span>
#include <string_view>

namespace platform::ui {

enum class ModifierRole {
    // Sets something for the view and all it holds (the text style, the
    // foreground); where the same kind is applied twice, the inner one
    // (applied first) wins.
    environment,
    // Wraps the view so far in a new box (space around it, a frame, a shape
    // behind it); each application adds one.
    wrapper,
    // Changes how the view itself draws (an image made resizable).
    content,
    // Belongs to the activity's presentation as a whole, not to a box.
    presentation,
};

// The JSON form of an argument's value.
enum class ArgumentType {
    number, // a JSON number
    word, // a string from the vocabulary ("center", "stretch")
    edges, // an array of "top", "leading", "bottom", "trailing", in that order
    frameBound, // a number, "infinity", or null when unset
    nullableNumber, // a number, or null when unset
    color, // {"color": NAME} or {"color": NAME, "opacity": number}
    shapeStyle, // a colour, or {"hierarchical": "primary"|"secondary"|...}
    font, // {"style": S} or {"style": S, "weight": W}, or {"size": number}
    shape, // {"kind": "Capsule", "style": "continuous"|"circular"}
    insets, // {"top": n, "leading": n, "bottom": n, "trailing": n}
};

struct ModifierArgument {
    std::string_view key;
    // How an outline introduces the value: empty for a positional argument,
    // else the label printed before ": ".
    std::string_view label;
    ArgumentType type;
};

struct ModifierKind {
    std::string_view name;
    ModifierRole role;
    // In the order they are written.
    std::span<const ModifierArgument> arguments;

    // The argument written under `key`, none for a key this kind lacks.
    const ModifierArgument* argument(std::string_view key) const;
};

// Every modifier kind the UI layer makes, each form once.
std::span<const ModifierKind> modifierKinds();

// The table's row for a modifier object (its "kind", and for "frame" the
// form its keys belong to); none for a kind the table does not know.
const ModifierKind* modifierKind(const boost::json::object& modifier);

// The rows, for the factories.
namespace modifiers {
extern const ModifierKind& font;
extern const ModifierKind& lineLimit;
extern const ModifierKind& padding;
extern const ModifierKind& fixedFrame;
extern const ModifierKind& flexibleFrame;
extern const ModifierKind& foregroundStyle;
extern const ModifierKind& background;
extern const ModifierKind& monospacedDigit;
extern const ModifierKind& resizable;
extern const ModifierKind& activityBackgroundTint;
extern const ModifierKind& activitySystemActionForegroundColor;
} // namespace modifiers

} // namespace platform::ui
