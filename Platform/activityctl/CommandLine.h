#pragma once
// activityctl's command line as data, and the one scan that reads it.
//
// Every command declares its options here; the scan knows them all, so that
// `--option value` and `--option=value` mean the same everywhere, `--help`
// (or `-h`) after any command prints that command's usage, and a mistake is
// found before a command runs. The scan is a plain function of the argument
// list: it runs nothing and touches no store.
//
// Hand-written rather than a general parser library, because what we need is
// small (long options, one value each, `--` to end them) and because the
// messages and exit statuses are part of the interface: one line,
// "activityctl: ...", and 2 for every mistake.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activityctl {

inline constexpr std::string_view version = TIDEWATCH_VERSION;

struct OptionSpec {
    std::string_view name; // "--format"
    std::string_view value; // what it takes, "FORMAT"; empty for a flag
    std::string_view help;
    std::string_view shortName = {}; // "-n", where it has one: "-n 5" and "-n5"
};

// `--color[=WHEN]` goes with every command, and before one: colour on a
// terminal only (auto, the default), always or never. Written alone it is
// `always`, as ls and git take it; `--color WHEN` takes the next argument
// only when that is one of the three words.
inline constexpr std::string_view colorOption = "--color";

struct CommandSpec {
    std::string_view name;
    std::string_view synopsis; // after "activityctl "
    std::string_view summary; // one line, for the overview
    std::string_view details; // the command's own usage text, after the synopsis
    std::vector<OptionSpec> options;

    const OptionSpec* option(std::string_view name) const;
    const OptionSpec* shortOption(std::string_view shortName) const;
};

// Every command, in the order the overview lists them.
std::span<const CommandSpec> commandSpecs();
const CommandSpec* findCommand(std::string_view name);

// A command's arguments once scanned: the options given, in order (a flag's
// value is empty), and the operands.
struct Arguments {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;
    std::optional<std::string> error; // the first mistake, as a one-line message
    bool helpAsked = false; // `--help` or `-h` where an option stands

    bool has(std::string_view option) const;
    // The value of the last occurrence of `option`.
    std::optional<std::string> value(std::string_view option) const;
    // The same arguments with every option written `--option value`, so that
    // a command that reads them itself sees one form only.
    std::vector<std::string> canonical() const;
};

// Scans `args` (what follows the command's name) against `command`'s options.
// `--help` and `-h` where an option stands set helpAsked (a value or an
// operand that reads "--help" does not).
Arguments scanArguments(const CommandSpec& command, const std::vector<std::string>& args);

// What a whole command line asks for.
struct Invocation {
    enum class Action {
        run, // `command` with `arguments`
        overview, // the usage of activityctl as a whole, on standard output
        commandUsage, // `command`'s usage, on standard output
        version,
        badInput, // `error`; with no arguments at all, the overview on standard error
    };
    Action action = Action::badInput;
    const CommandSpec* command = nullptr;
    Arguments arguments;
    std::string error;
};

// `args` is the command line without argument 0.
Invocation scanCommandLine(const std::vector<std::string>& args);

// The one of `candidates` that `typed` most likely meant (a letter or two
// wrong, missing, extra or swapped, or the start of only one of them), for a
// "did you mean" beside an unknown command or option; none when nothing is
// close.
std::optional<std::string_view> closestMatch(std::string_view typed, const std::vector<std::string_view>& candidates);

// `text` as one line a terminal shows as it is: every control character
// written as an escape (\n, \t, \x1b, ...).
std::string oneLine(std::string_view text);

// The usage texts, each ending in a newline.
std::string overviewText();
std::string usageText(const CommandSpec& command);
std::string versionText();

} // namespace platform::activityctl
