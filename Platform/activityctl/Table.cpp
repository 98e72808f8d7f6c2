/*
 * Lays out rows of text in aligned columns for a terminal, and turns a number of seconds into a
 * short age. Cells are cleaned by printable as a row is added, and widths are worked out only at
 * print time, when all rows are known. Measuring, cutting and cleaning share one UTF-8 walker, so
 * they agree on where a character starts, and measuring and cutting on how many columns it takes.
 */
#include "activityctl/Table.h"

#include <utf8proc.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace platform::activityctl {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

// Walks `text` one code point at a time: f(codePoint, bytes), with -1 for a
// byte that does not start a valid UTF-8 sequence.
template<class F> void eachCodePoint(std::string_view text, F&& f)
{
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // An invalid sequence is passed on one byte at a time: this keeps the loop moving and lets
        // it pick up again at the next valid start. "\xFF" followed by "a" gives -1 for the first
        // byte, then 'a'.
        if (n <= 0) {
            n = 1;
            cp = -1;
        }
        f(cp, std::string_view(reinterpret_cast<const char*>(p), std::size_t(n)));
        p += n;
        left -= n;
    }
}

std::size_t codePointWidth(utf8proc_int32_t cp)
{
    // An invalid byte counts as one column, the room its U+FFFD takes once printable has replaced
    // it.
    return cp < 0 ? 1 : std::size_t(std::max(0, utf8proc_charwidth(cp)));
}

const char* toneCode(Tone tone)
{
    switch (tone) {
    case Tone::green:
        return "\033[32m";
    case Tone::yellow:
        return "\033[33m";
    case Tone::red:
        return "\033[31m";
    case Tone::cyan:
        return "\033[36m";
    case Tone::dim:
        return "\033[2m";
    case Tone::plain:
        break;
    }
    return "";
}

} // namespace

std::optional<ColourChoice> colourChoiceOf(std::string_view word)
{
    return valueNamed<ColourChoice>(word);
}

Terminal Terminal::standardOutput(ColourChoice choice)
{
    Terminal t;
    // `always` colours even a pipe or a file, so it is settled before the isatty return; that
    // return leaves the width unset, and print then never narrows a column.
    t.colour = choice == ColourChoice::always;
    if (!::isatty(STDOUT_FILENO))
        return t;
    if (choice == ColourChoice::automatic) {
        // NO_COLOR counts when it holds something (no-color.org): an empty
        // one is how a script unsets it for a child.
        const char* noColour = std::getenv("NO_COLOR");
        const char* term = std::getenv("TERM");
        t.colour = !(noColour && *noColour) && !(term && std::strcmp(term, "dumb") == 0);
    }
    struct winsize size { };
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        t.width = size.ws_col;
    return t;
}

Table::Table(std::vector<std::string> headings, std::size_t flexible)
    : headings_(std::move(headings))
    , flexible_(flexible)
{
}

void Table::addRow(std::vector<Cell> cells)
{
    // print indexes every row up to the number of headings, so a short row is filled with empty
    // cells and a long one loses its extras.
    cells.resize(headings_.size());
    for (auto& c : cells)
        c.text = printable(c.text);
    rows_.push_back(std::move(cells));
}

void Table::print(std::ostream& out, const Terminal& terminal, bool printHeading) const
{
    const std::size_t columns = headings_.size();
    std::vector<std::size_t> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        widths[c] = std::max(displayWidth(headings_[c]), c < minimumWidths_.size() ? minimumWidths_[c] : 0);
        for (const auto& row : rows_)
            widths[c] = std::max(widths[c], displayWidth(row[c].text));
    }
    constexpr std::size_t gap = 2;
    // On a terminal too narrow for every row, the flexible column gives way
    // (down to a few columns of its own).
    if (terminal.width && flexible_ < columns) {
        std::size_t total = 0;
        for (std::size_t c = 0; c < columns; ++c)
            total += widths[c] + (c + 1 < columns ? gap : 0);
        if (total > *terminal.width) {
            // With widths 8, 6, 40, 20 and 3 and four gaps, total is 85; at 80 columns the others
            // take 45 and a flexible 40 becomes 35.
            const std::size_t others = total - widths[flexible_];
            const std::size_t least = std::min<std::size_t>(widths[flexible_], 8);
            // The comparison comes before the subtraction because these are unsigned and would
            // wrap. At 40 columns the same table leaves nothing, so the column stays at 8 and
            // lines run over; a column already narrower than 8 keeps its width.
            widths[flexible_] = std::max(least, *terminal.width > others ? *terminal.width - others : 0);
        }
    }

    auto line = [&](const std::vector<Cell>& cells, bool heading) {
        std::string text;
        for (std::size_t c = 0; c < columns; ++c) {
            const bool last = c + 1 == columns;
            const std::string cell = truncated(cells[c].text, widths[c]);
            // Measured on the cut cell before colour codes are added, since those bytes take no
            // columns. A cut may also end a column short of the limit, and the padding makes up
            // for it.
            const std::size_t width = displayWidth(cell);
            const char* code = terminal.colour ? (heading ? "\033[1m" : toneCode(cells[c].tone)) : "";
            if (*code)
                text += code + cell + "\033[0m";
            else
                text += cell;
            if (!last)
                text.append(widths[c] - width + gap, ' ');
        }
        // An empty last cell would otherwise leave the gap before it at the end of the line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    };
    std::vector<Cell> heading;
    for (const auto& h : headings_)
        heading.push_back({h, Tone::plain});
    if (printHeading)
        line(heading, true);
    for (const auto& row : rows_)
        line(row, false);
}

std::string printable(std::string_view text)
{
    std::string out;
    // A run of blanks is only remembered, and written as one space when something follows, so "  a
    // \n b " becomes "a b" with nothing at either end.
    bool blank = false;
    eachCodePoint(text, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r') {
            blank = true;
            return;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        const auto category = cp < 0 ? UTF8PROC_CATEGORY_CC : utf8proc_category(cp);
        // Line and paragraph separators, and the bidirectional overrides and
        // isolates that would reorder what follows them on the line.
        const bool reorders = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
        if (cp < 0 || category == UTF8PROC_CATEGORY_CC || cp == 0x2028 || cp == 0x2029 || reorders)
            out += replacement;
        else
            out += bytes;
    });
    return out;
}

std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    eachCodePoint(text, [&](utf8proc_int32_t cp, std::string_view) { width += codePointWidth(cp); });
    return width;
}

std::string truncated(std::string_view text, std::size_t width)
{
    if (displayWidth(text) <= width)
        return std::string(text);
    if (width == 0)
        return {};
    std::string out;
    std::size_t used = 0;
    bool full = false;
    eachCodePoint(text, [&](utf8proc_int32_t cp, std::string_view bytes) {
        const std::size_t w = codePointWidth(cp);
        // One column is kept for the ellipsis: "abcdef" cut to 4 is "abc…". Once a character does
        // not fit, `full` drops all later ones too, or a narrow one after a wide one would slip in
        // and leave a hole in the text.
        if (full || used + w > width - 1) {
            full = true;
            return;
        }
        out += bytes;
        used += w;
    });
    return out + "\xE2\x80\xA6"; // …
}

std::string ageText(double seconds)
{
    // Written as a negation so that NaN, too, gives "0s", like zero and a time in the future.
    if (!(seconds > 0))
        return "0s";
    if (seconds < 60)
        return std::to_string(int(seconds)) + "s";
    if (seconds < 3600)
        return std::to_string(int(seconds / 60)) + "m";
    // Units are cut off, not rounded, and hours run on to two days: 90000 seconds is "25h", 172800
    // is "2d".
    if (seconds < 48 * 3600)
        return std::to_string(int(seconds / 3600)) + "h";
    // The cap keeps the conversion to an integer in range, even for infinity.
    return std::to_string(static_cast<long long>(std::min(seconds / 86400, 1e12))) + "d";
}

} // namespace platform::activityctl
