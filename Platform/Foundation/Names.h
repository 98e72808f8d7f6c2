#pragma once
// The names an enum's values go by in a text format, spelled once.
//
// A type whose values have names declares one table of them, a constexpr
// array of Named rows in the order the type declares its values, and one
// function beside the type that hands the table out:
//
//     enum class Tone { plain, loud };
//     inline constexpr Named<Tone> toneNames[] = {{"plain", Tone::plain}, {"loud", Tone::loud}};
//     constexpr std::span<const Named<Tone>> nameTable(Tone) { return toneNames; }
//
// Whoever writes the format asks nameOf(value); whoever reads it asks
// valueNamed<Tone>(text) and decides for itself what an unknown name means
// (usually: fall back to what the format says is the default). Neither
// spells a name again, so a writer and its readers cannot drift apart.

#include <optional>
#include <span>
#include <string_view>

namespace platform {

template<class T> struct Named {
    std::string_view name;
    T value;
};

// The name of `value`; empty for a value its table lacks.
template<class T> constexpr std::string_view nameOf(T value)
{
    for (const auto& row : nameTable(T {}))
        if (row.value == value)
            return row.name;
    return {};
}

// The value named `name` (exactly, case included); none for a name its
// table lacks.
template<class T> constexpr std::optional<T> valueNamed(std::string_view name)
{
    for (const auto& row : nameTable(T {}))
        if (row.name == name)
            return row.value;
    return std::nullopt;
}

} // namespace platform
