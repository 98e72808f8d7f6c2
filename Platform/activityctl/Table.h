#pragma once
// Aligned tables for people: `list` and `journal` without --json.
//
// Columns are padded to their widest cell as a terminal shows it (wide and
// combining characters counted as such). Texts from the store are made
// printable first: a control character (an escape sequence planted in a
// title, say) is shown as U+FFFD, never sent to the terminal. Colour, unless
// asked for (--color=always) or refused (--color=never), is used only on a
// terminal, and never with NO_COLOR set to something or TERM=dumb.

#include "Foundation/Names.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activityctl {

enum class ColourChoice { automatic, always, never };

// --color's words.
inline constexpr Named<ColourChoice> colourChoiceNames[] = {
    {"auto", ColourChoice::automatic},
    {"always", ColourChoice::always},
    {"never", ColourChoice::never},
};
constexpr std::span<const Named<ColourChoice>> nameTable(ColourChoice)
{
    return colourChoiceNames;
}

// The choice --color's `word` names; none for anything else.
std::optional<ColourChoice> colourChoiceOf(std::string_view word);

// How standard output is shown.
struct Terminal {
    bool colour = false;
    std::optional<std::size_t> width; // columns, on a terminal

    static Terminal standardOutput(ColourChoice choice = ColourChoice::automatic);
};

enum class Tone { plain, green, yellow, red, cyan, dim };

struct Cell {
    std::string text;
    Tone tone = Tone::plain;
};

class Table {
public:
    // On a terminal, the column `flexible` is cut so that rows fit its width.
    Table(std::vector<std::string> headings, std::size_t flexible);
    void addRow(std::vector<Cell> cells);
    // Columns at least this wide, so that rows printed by several tables
    // (a journal that is followed) line up under one heading.
    void setMinimumWidths(std::vector<std::size_t> widths) { minimumWidths_ = std::move(widths); }
    void print(std::ostream& out, const Terminal& terminal, bool heading = true) const;

private:
    std::vector<std::size_t> minimumWidths_;
    std::vector<std::string> headings_;
    std::size_t flexible_;
    std::vector<std::vector<Cell>> rows_;
};

// `text` with every control character and every byte that is not UTF-8
// replaced by U+FFFD, and runs of white space as one blank.
std::string printable(std::string_view text);
// Columns that a terminal gives `text` (UTF-8, printable).
std::size_t displayWidth(std::string_view text);
// `text` cut to at most `width` columns, ending in "…" when cut.
std::string truncated(std::string_view text, std::size_t width);

// "12s", "5m", "3h", "2d": how long ago, for a table.
std::string ageText(double seconds);

} // namespace platform::activityctl
