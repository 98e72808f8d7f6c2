/*
 * Turns the raw arguments into an Invocation and writes the help texts, both from one table of
 * commands, so that what is accepted and what is documented stay together. scanCommandLine takes
 * any leading --color, finds the command and passes the rest to scanArguments, which checks it
 * against that command's options. Scanning goes on after a mistake and keeps the first one,
 * because a later request for help must still win. Misspelt names go through closestMatch for a
 * suggestion, and error messages through oneLine.
 */
#include "activityctl/CommandLine.h"

#include "activityctl/Table.h"

#include <algorithm>
#include <cctype>

namespace platform::activityctl {

namespace {

// Each row holds a name, synopsis, summary, details and options; an option holds its name, the
// word for its value, its help and perhaps a short name. An empty value word makes the option a
// flag. A summary must not be empty and has no capital or full stop, since usageText adds both;
// details are printed as they stand, so they carry their own line breaks. The order here is the
// order of the overview.
const std::vector<CommandSpec> specs = {
    {"list", "list [--json]", "the activities listed now (active or stale), oldest first",
        "Prints a table: the id (shortened to a unique prefix), the state, the title, the\n"
        "trailing text and how long ago the activity was requested.\n",
        {{"--json", "", "one JSON array of the records instead, as other programs read them"}}},
    {"journal", "journal [--json] [-n N] [--since TIME] [--follow]", "what the service did, oldest first",
        "Prints a table of the events: time (UTC), event, activity id and detail. With\n"
        "--follow it goes on printing each event as the service commits it, until\n"
        "stopped; --json then prints one JSON object a line instead of one array.\n"
        "\n"
        "TIME is UTC: 2026-12-20 04:18:30, 2026-12-20T04:18:30.5Z, 2026-12-20, 04:18\n"
        "(today), today, yesterday, now, or a while ago: -10m, \"2 hours ago\", 90s.\n",
        {{"--json", "", "one JSON array of the events instead"},
            {"--lines", "N", "the last N events only (with --follow, 10 unless given)", "-n"},
            {"--since", "TIME", "the events from TIME on"},
            {"--follow", "", "go on printing new events as they happen", "-f"}}},
    {"dismiss", "dismiss (ID | --all)", "take an activity off the screen, as the user would",
        "ID is a listed activity's id, or a unique prefix of it of 8 characters or more,\n"
        "in any case.\n",
        {{"--all", "", "every activity on screen"}}},
    {"enable", "enable", "switch Live Activities on", "", {}},
    {"disable", "disable", "switch Live Activities off", "", {}},
    {"status", "status [--json]", "show the switch: enabled or disabled", "",
        {{"--json", "", "one JSON object instead: enabled, store, listed"}}},
    {"render", "render (ID | --state FILE) [--format text|json|html]",
        "draw an activity, or a state file's content, through Glimmerpane",
        "ID is an activity's id, or a unique prefix of it of 8 characters or more, in any\n"
        "case. A state file is read as the application writes it:\n"
        "{\"show\": ..., \"state\": {...}}.\n",
        {{"--state", "FILE", "draw the state in FILE instead of a stored activity"},
            {"--format", "FORMAT",
                "text (an outline, the default), json (the extension's answer) or html (one page)"}}},
    {"serve", "serve [--port N]", "a live page on 127.0.0.1 showing every activity as it changes",
        "Prints the page's address, which carries its secret, and serves until stopped.\n",
        {{"--port", "N", "the port to listen on; 0 or none takes a free one"}}},
    {"notify", "notify", "mirror every activity on screen into the desktop's notifications",
        "Shows each activity as a notification of the session's notification daemon\n"
        "and keeps it in step until stopped.\n",
        {}},
    {"island", "island [--snapshot FILE.png [--expanded] [--scale N]]",
        "the activities in a capsule at the top centre of the screen",
        "Shows the most relevant activity in a capsule at the top of the screen (a layer\n"
        "surface on Wayland, a popup on X11), a second one as a circle beside it; a click\n"
        "opens the expanded island. Runs until stopped. --snapshot draws it once to a\n"
        "PNG.\n",
        {{"--snapshot", "FILE", "draw the island once, off screen, to the PNG file FILE and exit"},
            {"--expanded", "", "with --snapshot: draw the expanded island"},
            {"--scale", "N", "with --snapshot: device pixels per point, 1 to 4 (2 on a dense screen)"}}},
    {"check", "check FILE [--json]", "say what tidewatch does with a state file, or why it does not read",
        "Reads FILE exactly as tidewatch reads it and prints what tidewatch would do:\n"
        "shows \"TITLE\" or hides the activity. A file that does not read gets one line\n"
        "naming where (a key path such as state.actions[1].url, or a line and column)\n"
        "and what is wrong there, and exit status 2.\n",
        {{"--json", "", "one JSON object instead: file, reads, does, message, error, title"}}},
    {"watch", "watch [--format json|waybar]", "a line for what is on screen now and at each change",
        "Prints what is on screen now, then a new line each time that changes, until\n"
        "stopped: for a status bar or a script. json gives {\"activities\": [...]}, the\n"
        "most relevant first; waybar gives the object of a waybar custom module with\n"
        "\"return-type\": \"json\" for the most relevant one (an empty text when nothing\n"
        "is listed).\n",
        {{"--format", "FORMAT", "json (the default) or waybar"}}},
    {"version", "version", "the version of activityctl", "", {}},
    {"help", "help [COMMAND]", "this overview, or a command's usage", "", {}},
};

bool isHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

bool isColourWord(std::string_view word)
{
    return colourChoiceOf(word).has_value();
}

// Reads `--color[=WHEN]` at args[i] (advancing past a WHEN taken from the
// next argument): the value, or an error.
struct ColourScan {
    // Left empty when `error` is set.
    std::string value;
    std::optional<std::string> error;
};
// On return `i` stands on the last argument used, and the caller steps past it.
ColourScan scanColour(const std::vector<std::string>& args, std::size_t& i)
{
    const std::string& arg = args[i];
    if (arg.size() > colorOption.size() && arg[colorOption.size()] == '=') {
        std::string value = arg.substr(colorOption.size() + 1);
        if (!isColourWord(value)) {
            auto meant = closestMatch(value, {"auto", "always", "never"});
            return {{}, "--color takes auto, always or never, not " + (value.empty() ? "nothing" : value) +
                    (meant ? ": did you mean " + std::string(*meant) + "?" : std::string())};
        }
        return {value, std::nullopt};
    }
    // The next argument is taken only if it is one of the colour words. So `--color never list`
    // reads never, while `--color list` means always and leaves list to be read as the command.
    if (i + 1 < args.size() && isColourWord(args[i + 1]))
        return {args[++i], std::nullopt};
    return {"always", std::nullopt};
}

// The check for `=` keeps a longer name such as `--colors` out, so that it is reported as an
// unknown option.
bool isColour(std::string_view arg)
{
    return arg == colorOption || (arg.starts_with(colorOption) && arg.size() > colorOption.size() &&
                                     arg[colorOption.size()] == '=');
}

// Edits between two words, a swap of neighbours counting as one.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
    // first row and column are the cost of inserting or deleting everything.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two characters are the same pair in reverse order, so one edit is added to
            // the distance before them. For "lsit" and "list" this makes d[3][3] = d[1][1] + 1 =
            // 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The views stay valid after the return because the table lives as long as the program.
std::vector<std::string_view> commandNames()
{
    std::vector<std::string_view> names;
    for (const auto& c : specs)
        names.push_back(c.name);
    return names;
}

std::string unknownCommand(const std::string& typed)
{
    if (auto meant = closestMatch(typed, commandNames()))
        return "unknown command " + typed + ": did you mean " + std::string(*meant) + "?";
    return "unknown command " + typed + " (activityctl help lists them)";
}

// A null `command` means the option stood before any command, where --version is a possible
// meaning; otherwise the command's own options are the candidates. With list, `--jsn` leads to
// --json, one edit away.
std::string unknownOption(const std::string& typed, const CommandSpec* command)
{
    std::vector<std::string_view> names {"--help", colorOption};
    if (command)
        for (const auto& o : command->options)
            names.push_back(o.name);
    else
        names.push_back("--version");
    if (auto meant = closestMatch(typed, names))
        return "unknown option " + typed + ": did you mean " + std::string(*meant) + "?";
    return "unknown option " + typed + " (activityctl help" +
        (command ? " " + std::string(command->name) : std::string(" lists the commands")) + ")";
}

// `text` after `head` (padded to `indent` columns, or on a line of its own
// when longer), its words wrapped to lines of at most 80 columns, each
// further line indented as far.
std::string hanging(std::string head, std::string_view text, std::size_t indent)
{
    constexpr std::size_t width = 80;
    // A head of exactly `indent` characters also gets its own line, since no blank would be left
    // before the text. With an indent of 27, "  list [--json]" has 15 characters and is padded by
    // 12. Widths are counted in bytes, so the texts should be plain ASCII to line up.
    if (head.size() < indent)
        head.resize(indent, ' ');
    else
        head += "\n" + std::string(indent, ' ');
    std::string out = head;
    std::size_t column = indent;
    bool first = true;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // The 1 is the blank before the word. The first word on a line is placed without this
        // test, so a word too long for the width overruns its line instead of leaving an empty one
        // above it.
        if (!first && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + '\n';
}

} // namespace

// Tries the fewest edits first and an unfinished word second. "lsit" gives list by one edit.
// "noti" is two edits from notify, too many for four letters, but is the start of that name alone,
// so it is found in the second pass.
std::optional<std::string_view> closestMatch(std::string_view typed, const std::vector<std::string_view>& candidates)
{
    // What is compared is the word, not the dashes before it.
    auto word = [](std::string_view s) {
        while (s.starts_with("-"))
            s.remove_prefix(1);
        return s;
    };
    const std::string_view typedWord = word(typed);
    if (typedWord.empty())
        return std::nullopt;
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    for (auto candidate : candidates) {
        const std::size_t d = editDistance(typedWord, word(candidate));
        // The strict comparison lets the earlier candidate win a tie, so the order of `candidates`
        // matters.
        if (!best || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // One edit in a short word, two in a longer one; never a word replaced
    // whole.
    const std::size_t allowed = typedWord.size() >= 5 ? 2 : 1;
    // The distance must also be below the word's own length: a single letter is one edit from any
    // other single letter, which would suggest nothing useful.
    if (best && bestDistance <= allowed && bestDistance < typedWord.size())
        return best;
    // The start of one candidate only.
    if (typedWord.size() >= 3) {
        // Two candidates with the same start give no answer rather than a guess: "dis" begins both
        // dismiss and disable.
        std::optional<std::string_view> only;
        for (auto candidate : candidates) {
            if (!word(candidate).starts_with(typedWord))
                continue;
            if (only)
                return std::nullopt;
            only = candidate;
        }
        return only;
    }
    return std::nullopt;
}

// The pointer leads into this spec's own options and is valid only as long as they are.
const OptionSpec* CommandSpec::option(std::string_view optionName) const
{
    auto it = std::find_if(options.begin(), options.end(), [&](auto& o) { return o.name == optionName; });
    return it == options.end() ? nullptr : &*it;
}

const OptionSpec* CommandSpec::shortOption(std::string_view name) const
{
    // Options without a short name hold an empty one, so an empty `name` would otherwise match the
    // first of these.
    if (name.empty())
        return nullptr;
    auto it = std::find_if(options.begin(), options.end(), [&](auto& o) { return o.shortName == name; });
    return it == options.end() ? nullptr : &*it;
}

std::span<const CommandSpec> commandSpecs()
{
    return specs;
}

const CommandSpec* findCommand(std::string_view name)
{
    auto it = std::find_if(specs.begin(), specs.end(), [&](auto& c) { return c.name == name; });
    return it == specs.end() ? nullptr : &*it;
}

// Options are stored under their long names, so ask for `--lines`, not `-n`, whichever was typed.
bool Arguments::has(std::string_view option) const
{
    return std::any_of(options.begin(), options.end(), [&](auto& o) { return o.first == option; });
}

// Searched from the back so that the last of a repeated option counts: `-n 5 -n 20` gives 20. A
// flag that is present gives an empty string, not nullopt.
std::optional<std::string> Arguments::value(std::string_view option) const
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == option)
            return it->second;
    return std::nullopt;
}

// `-n5` comes out as `--lines` and `5`. An empty value can stand for a flag here because
// scanArguments refuses an empty value for an option that takes one.
std::vector<std::string> Arguments::canonical() const
{
    std::vector<std::string> out;
    for (auto& [name, value] : options) {
        out.push_back(name);
        if (!value.empty())
            out.push_back(value);
    }
    // An operand that looks like an option stays an operand.
    if (std::any_of(
            positional.begin(), positional.end(), [](auto& p) { return p.size() > 1 && p[0] == '-'; }))
        out.emplace_back("--");
    // Operands come last, because everything after a `--` is read as an operand. A lone `-` does
    // not call for the `--`, since the scan takes it as an operand anyway.
    out.insert(out.end(), positional.begin(), positional.end());
    return out;
}

// Splits the arguments into options and operands in one pass. Mistakes do not end the loop, so
// `--bad --help` still sets helpAsked; the caller has to look at helpAsked before `error`.
Arguments scanArguments(const CommandSpec& command, const std::vector<std::string>& args)
{
    Arguments out;
    auto mistake = [&](const std::string& message) {
        // A later mistake may only follow from the first, so the first one is reported.
        if (!out.error)
            out.error = oneLine(message);
    };
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone `-` are operands too, even before any `--`.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        if (isHelp(arg)) {
            out.helpAsked = true;
            continue;
        }
        // Help and colour are handled before the command's options are searched, so no row of the
        // table needs to list them.
        if (isColour(arg)) {
            auto colour = scanColour(args, i);
            if (colour.error)
                mistake(*colour.error);
            else
                out.options.emplace_back(colorOption, colour.value);
            continue;
        }
        // Two dashes mark a long name, which may carry its value after `=`; one dash marks a short
        // name, which may have its value directly behind it.
        const bool isLong = arg.starts_with("--");
        // "-n5": a short option with its value attached.
        const OptionSpec* option = isLong ? nullptr : command.shortOption(std::string_view(arg).substr(0, 2));
        std::string name;
        std::optional<std::string> attached;
        if (option) {
            name = std::string(option->name);
            if (arg.size() > 2)
                attached = arg.substr(2);
        } else {
            // Only the first `=` divides, so `--state=a=b.json` has the value `a=b.json`. An
            // unknown short option is not divided and is reported as typed.
            const auto equals = isLong ? arg.find('=') : std::string::npos;
            name = arg.substr(0, equals);
            option = command.option(name);
            if (equals != std::string::npos)
                attached = arg.substr(equals + 1);
        }
        if (!option) {
            mistake(unknownOption(name, &command));
            continue;
        }
        // Messages use the form the person typed, so `-n` at the end of the line gives "-n needs a
        // value (-n N)".
        const std::string written = isLong ? name : arg.substr(0, 2);
        // `--json=` is refused like `--json=1`, because an attached value counts even when it is
        // empty.
        if (option->value.empty()) {
            if (attached)
                mistake(written + " takes no value");
            else
                out.options.emplace_back(name, "");
            continue;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // The next argument is taken even if it begins with a dash, which is what lets
            // `--since -10m` work. It also means that a `--help` straight after such an option is
            // read as its value.
            value = args[++i];
        } else {
            mistake(written + " needs a value (" + written + " " + std::string(option->value) + ")");
            continue;
        }
        // Catches both `--lines=` and an empty next argument, and so keeps an empty stored value
        // as the mark of a flag.
        if (value.empty()) {
            mistake(written + " needs a value (" + written + " " + std::string(option->value) + ")");
            continue;
        }
        // `name` is the long name even when the short one was typed, which has() and value()
        // depend on.
        out.options.emplace_back(name, std::move(value));
    }
    return out;
}

// The order of the steps decides what an argument means: leading colour, then version and help,
// then a command with its own arguments. `command` is set when a run or a command's usage is the
// result.
Invocation scanCommandLine(const std::vector<std::string>& args)
{
    using Action = Invocation::Action;
    Invocation result;
    // Fills in `result` and returns a copy of it, so each mistake can be reported in a single
    // return statement.
    auto bad = [&](const std::string& message) {
        result.action = Action::badInput;
        result.error = oneLine(message);
        return result;
    };
    if (args.empty())
        return bad("a command is needed (activityctl help lists them)");
    // `--color` may come before the command, as `git -c` and `ls` users
    // write it; it then goes with the command's own options.
    std::vector<std::pair<std::string, std::string>> leading;
    std::size_t at = 0;
    // scanColour may already have moved `at` onto a separate colour word; the step at the end of
    // the loop passes the last argument used.
    while (at < args.size() && isColour(args[at])) {
        auto colour = scanColour(args, at);
        if (colour.error)
            return bad(*colour.error);
        leading.emplace_back(colorOption, colour.value);
        ++at;
    }
    const std::vector<std::string> rest(args.begin() + std::ptrdiff_t(at), args.end());
    if (rest.empty())
        return bad("a command is needed (activityctl help lists them)");
    const std::string& first = rest[0];
    if (first == "--version" || first == "version") {
        if (rest.size() > 1)
            return bad(first + " takes no arguments");
        result.action = Action::version;
        return result;
    }
    // `help list` and `--help list` are the same request.
    if (isHelp(first) || first == "help") {
        if (rest.size() == 1) {
            result.action = Action::overview;
            return result;
        }
        if (rest.size() > 2)
            return bad("help takes one command's name");
        result.command = findCommand(rest[1]);
        if (!result.command)
            return bad(unknownCommand(rest[1]));
        result.action = Action::commandUsage;
        return result;
    }
    result.command = findCommand(first);
    // For an option the part from `=` on is cut off first, so that only the name is compared and
    // shown.
    if (!result.command)
        return bad(first.starts_with("-") ? unknownOption(first.substr(0, first.find('=')), nullptr)
                                          : unknownCommand(first));
    result.arguments = scanArguments(*result.command, std::vector<std::string>(rest.begin() + 1, rest.end()));
    // Put in front so that a --color after the command overrides one before it, as value() takes
    // the last: `--color=never list --color=always` gives always.
    result.arguments.options.insert(result.arguments.options.begin(), leading.begin(), leading.end());
    // A request for help wins over any mistake beside it.
    if (result.arguments.helpAsked) {
        result.action = Action::commandUsage;
        return result;
    }
    // Here the command is already known, so `result.command` stays set beside the error.
    if (result.arguments.error)
        return bad(*result.arguments.error);
    result.action = Action::run;
    return result;
}

// Keeps control characters in names and titles from breaking a line or steering the terminal. An
// escape byte, 0x1b, is written as \x1b, from its high half 1 and its low half 11, which is b.
// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. A backslash is not doubled, so
// the result cannot be turned back reliably.
std::string oneLine(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        // Needed because a plain char may be signed; a byte of UTF-8 would then be negative and
        // count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
        else
            out += c;
    }
    return out;
}

// A synopsis of 25 characters or more, with the two blanks before it, fills the 27 columns, and
// its summary starts on the next line.
std::string overviewText()
{
    std::string text = "usage: activityctl COMMAND [ARGUMENTS]\n\n";
    for (const auto& c : specs)
        text += hanging("  " + std::string(c.synopsis), c.summary, 27);
    text += "\n"
            "Options for every command:\n"
            "  --color[=WHEN]           colour in tables: auto (the default), always, never;\n"
            "                           auto is a terminal without a non-empty NO_COLOR\n"
            "  --help                   the command's usage\n"
            "\n"
            "activityctl help COMMAND (or activityctl COMMAND --help) prints its usage.\n"
            "The store is $XDG_RUNTIME_DIR/live-activities/, or\n"
            "~/.local/state/live-activities/ without a usable XDG_RUNTIME_DIR.\n"
            "Applications show their activities through tidewatch, the helper they start\n"
            "(man tidewatch); activityctl(1) has the rest.\n";
    return text;
}

std::string usageText(const CommandSpec& command)
{
    std::string text = "usage: activityctl " + std::string(command.synopsis) + "\n\n";
    // Makes a sentence of the summary; reading its first character relies on the table never
    // holding an empty one.
    text += std::string(1, char(std::toupper(static_cast<unsigned char>(command.summary[0])))) +
        std::string(command.summary.substr(1)) + ".\n";
    if (!command.details.empty())
        text += "\n" + std::string(command.details);
    // The options below a blank line, --help at least, for every command.
    text += '\n';
    // For journal's --lines the head is "  -n, --lines N", 15 characters padded to 20. The --help
    // line after the loop is aligned to the same column by hand, so a change of the indent has to
    // be made in both places.
    for (const auto& o : command.options) {
        std::string head = "  " + (o.shortName.empty() ? "" : std::string(o.shortName) + ", ") + std::string(o.name);
        if (!o.value.empty())
            head += " " + std::string(o.value);
        text += hanging(std::move(head), o.help, 20);
    }
    text += "  --help            this usage\n";
    return text;
}

std::string versionText()
{
    return "activityctl " + std::string(version) + '\n';
}

} // namespace platform::activityctl
