#include "activityctl/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace platform::activityctl {

namespace {

const std::vector<CommandSpec> specs = {
    {"list", "list [--json]", "the activities listed now (active or stale), oldest first",
        "Prints a table: the id (shortened to a unique prefix), the state, the title, the\n"
        "trailing text and how long ago the activity was requested.\n",
        {{"--json", "", "one JSON array of the records instead, as other programs read them"}}},
    {"journal", "journal [--json]", "what the service did, oldest first",
        "Prints a table of the last events: time (UTC), event, activity id and detail.\n",
        {{"--json", "", "one JSON array of the events instead"}}},
    {"dismiss", "dismiss ID", "take an activity off the screen, as the user would",
        "ID is a listed activity's id, or a unique prefix of it of 8 characters or more,\n"
        "in any case.\n",
        {}},
    {"enable", "enable", "switch Live Activities on", "", {}},
    {"disable", "disable", "switch Live Activities off", "", {}},
    {"status", "status", "show the switch: enabled or disabled", "", {}},
    {"render", "render (ID | --state FILE) [--format text|json|html]",
        "draw an activity, or a state file's content, through Glimmerpane",
        "ID is an activity's id, or a unique prefix of it of 8 characters or more, in any\n"
        "case. A state file is read as the application writes it, {\"show\": ..., \"state\": {...}}.\n",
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
        "opens the expanded island. Runs until stopped. --snapshot draws it once to a PNG.\n",
        {{"--snapshot", "FILE", "draw the island once, off screen, to the PNG file FILE and exit"},
            {"--expanded", "", "with --snapshot: draw the expanded island"},
            {"--scale", "N", "with --snapshot: device pixels per point, 1 to 4 (2 on a dense screen)"}}},
    {"check", "check FILE [--json]", "say what tidewatch does with a state file, or why it does not read",
        "Reads FILE exactly as tidewatch reads it and prints what tidewatch would do:\n"
        "shows \"TITLE\" or hides the activity. A file that does not read gets one line\n"
        "naming where (a key path such as state.actions[1].url, or a line and column)\n"
        "and what is wrong there, and exit status 2.\n",
        {{"--json", "", "one JSON object instead: file, reads, does, message, error, title"}}},
    {"version", "version", "the version of activityctl", "", {}},
    {"help", "help [COMMAND]", "this overview, or a command's usage", "", {}},
};

bool isHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

} // namespace

const OptionSpec* CommandSpec::option(std::string_view optionName) const
{
    auto it = std::find_if(options.begin(), options.end(), [&](auto& o) { return o.name == optionName; });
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

bool Arguments::has(std::string_view option) const
{
    return std::any_of(options.begin(), options.end(), [&](auto& o) { return o.first == option; });
}

std::optional<std::string> Arguments::value(std::string_view option) const
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == option)
            return it->second;
    return std::nullopt;
}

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
    out.insert(out.end(), positional.begin(), positional.end());
    return out;
}

Arguments scanArguments(const CommandSpec& command, const std::vector<std::string>& args)
{
    Arguments out;
    auto mistake = [&](const std::string& message) {
        if (!out.error)
            out.error = oneLine(message);
    };
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        const auto equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionSpec* option = command.option(name);
        if (!option) {
            mistake("unknown option " + name + " (activityctl help " + std::string(command.name) + ")");
            continue;
        }
        if (option->value.empty()) {
            if (equals != std::string::npos)
                mistake(name + " takes no value");
            else
                out.options.emplace_back(name, "");
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            mistake(name + " needs a value (" + name + " " + std::string(option->value) + ")");
            continue;
        }
        if (value.empty()) {
            mistake(name + " needs a value (" + name + " " + std::string(option->value) + ")");
            continue;
        }
        out.options.emplace_back(name, std::move(value));
    }
    return out;
}

Invocation scanCommandLine(const std::vector<std::string>& args)
{
    using Action = Invocation::Action;
    Invocation result;
    auto bad = [&](const std::string& message) {
        result.action = Action::badInput;
        result.error = oneLine(message);
        return result;
    };
    if (args.empty())
        return bad("a command is needed (activityctl help lists them)");
    const std::string& first = args[0];
    if (first == "--version" || first == "version") {
        if (args.size() > 1)
            return bad(first + " takes no arguments");
        result.action = Action::version;
        return result;
    }
    if (isHelp(first) || first == "help") {
        if (args.size() == 1) {
            result.action = Action::overview;
            return result;
        }
        if (args.size() > 2)
            return bad("help takes one command's name");
        result.command = findCommand(args[1]);
        if (!result.command)
            return bad("unknown command " + args[1] + " (activityctl help lists them)");
        result.action = Action::commandUsage;
        return result;
    }
    result.command = findCommand(first);
    if (!result.command)
        return bad((first.starts_with("-") ? "unknown option " : "unknown command ") + first +
            " (activityctl help lists them)");
    result.arguments = scanArguments(*result.command, std::vector<std::string>(args.begin() + 1, args.end()));
    // A request for help wins over any mistake beside it.
    if (result.arguments.helpAsked) {
        result.action = Action::commandUsage;
        return result;
    }
    if (result.arguments.error)
        return bad(*result.arguments.error);
    result.action = Action::run;
    return result;
}

std::string oneLine(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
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

std::string overviewText()
{
    std::string text = "usage: activityctl COMMAND [ARGUMENTS]\n\n";
    for (const auto& c : specs) {
        std::string line = "  " + std::string(c.synopsis);
        if (line.size() < 27)
            line.resize(27, ' ');
        else
            line += "\n" + std::string(27, ' ');
        text += line + std::string(c.summary) + '\n';
    }
    text += "\n"
            "activityctl COMMAND --help (or activityctl help COMMAND) prints a command's usage.\n"
            "The store is $XDG_RUNTIME_DIR/live-activities/ (or ~/.local/state/live-activities/).\n"
            "Applications show their activities through tidewatch, the helper they start\n"
            "(man tidewatch); activityctl(1) has the rest.\n";
    return text;
}

std::string usageText(const CommandSpec& command)
{
    std::string text = "usage: activityctl " + std::string(command.synopsis) + "\n\n";
    text += std::string(1, char(std::toupper(static_cast<unsigned char>(command.summary[0])))) +
        std::string(command.summary.substr(1)) + ".\n";
    if (!command.details.empty())
        text += "\n" + std::string(command.details);
    if (!command.options.empty()) {
        text += '\n';
        for (const auto& o : command.options) {
            std::string line = "  " + std::string(o.name);
            if (!o.value.empty())
                line += " " + std::string(o.value);
            if (line.size() < 20)
                line.resize(20, ' ');
            else
                line += "\n" + std::string(20, ' ');
            text += line + std::string(o.help) + '\n';
        }
    }
    text += "  --help            this usage\n";
    return text;
}

std::string versionText()
{
    return "activityctl " + std::string(version) + '\n';
}

} // namespace platform::activityctl
