/*
 * Describes each modifier kind in one constant table of names, roles and argument lists, and
 * answers lookups into it. A modifier object is matched to its row by its kind string and, where a
 * name has two rows, by which form's first key it contains. The named references at the end pick
 * rows by index, so they depend on the table's row order.
 */
#include "UI/Modifiers.h"

#include <array>

namespace platform::ui {

namespace {

using Role = ModifierRole;
using Type = ArgumentType;

constexpr ModifierArgument fontArguments[] = {{"font", "", Type::font}};
constexpr ModifierArgument lineLimitArguments[] = {{"lines", "", Type::number}};
constexpr ModifierArgument paddingArguments[] = {{"edges", "", Type::edges}, {"length", "", Type::number}};
constexpr ModifierArgument fixedFrameArguments[] = {{"width", "width", Type::nullableNumber},
    {"height", "height", Type::nullableNumber}, {"alignment", "alignment", Type::word}};
constexpr ModifierArgument flexibleFrameArguments[] = {{"minWidth", "minWidth", Type::frameBound},
    {"maxWidth", "maxWidth", Type::frameBound}, {"minHeight", "minHeight", Type::frameBound},
    {"maxHeight", "maxHeight", Type::frameBound}, {"alignment", "alignment", Type::word}};
constexpr ModifierArgument foregroundStyleArguments[] = {{"style", "", Type::shapeStyle}};
// Values are matched to these entries by position, so whoever builds this modifier passes the
// shape first and the fill second.
constexpr ModifierArgument backgroundArguments[] = {{"shape", "in", Type::shape}, {"fill", "", Type::color}};
constexpr ModifierArgument resizableArguments[] = {
    {"capInsets", "capInsets", Type::insets}, {"resizingMode", "resizingMode", Type::word}};
constexpr ModifierArgument colorArgument[] = {{"color", "", Type::color}};

// A row added anywhere but at the end shifts the indices used by the references below. The fixed
// frame has to precede the flexible one to stay the fallback form.
const std::array<ModifierKind, 11> table {{
    {"font", Role::environment, fontArguments},
    {"lineLimit", Role::environment, lineLimitArguments},
    {"padding", Role::wrapper, paddingArguments},
    {"frame", Role::wrapper, fixedFrameArguments},
    {"frame", Role::wrapper, flexibleFrameArguments},
    {"foregroundStyle", Role::environment, foregroundStyleArguments},
    {"background", Role::wrapper, backgroundArguments},
    {"monospacedDigit", Role::environment, {}},
    {"resizable", Role::content, resizableArguments},
    {"activityBackgroundTint", Role::presentation, colorArgument},
    {"activitySystemActionForegroundColor", Role::presentation, colorArgument},
}};

} // namespace

const ModifierArgument* ModifierKind::argument(std::string_view key) const
{
    for (const auto& a : arguments)
        if (a.key == key)
            return &a;
    return nullptr;
}

std::span<const ModifierKind> modifierKinds()
{
    // The span views static storage, so pointers to its rows stay valid after the call.
    return table;
}

const ModifierKind* modifierKind(const boost::json::object& modifier)
{
    const auto* kind = modifier.if_contains("kind");
    if (!kind || !kind->is_string())
        return nullptr;
    const std::string_view name = kind->get_string();
    const ModifierKind* first = nullptr;
    for (const auto& row : table) {
        if (row.name != name)
            continue;
        // A form is chosen by its first key; a modifier with neither form's
        // keys is taken as the first form.
        if (!row.arguments.empty() && modifier.contains(row.arguments.front().key))
            return &row;
        // Kinds without arguments, such as monospacedDigit, are also found this way. For a frame
        // with minWidth, the fixed row is remembered here, then the flexible row matches and is
        // returned; a null minWidth counts too, since only the key's presence is tested.
        if (!first)
            first = &row;
    }
    return first;
}

namespace modifiers {
const ModifierKind& font = table[0];
const ModifierKind& lineLimit = table[1];
const ModifierKind& padding = table[2];
const ModifierKind& fixedFrame = table[3];
const ModifierKind& flexibleFrame = table[4];
const ModifierKind& foregroundStyle = table[5];
const ModifierKind& background = table[6];
const ModifierKind& monospacedDigit = table[7];
const ModifierKind& resizable = table[8];
const ModifierKind& activityBackgroundTint = table[9];
const ModifierKind& activitySystemActionForegroundColor = table[10];
} // namespace modifiers

} // namespace platform::ui
