// activityctl check FILE [--json]: reads a state file as tidewatch reads it
// and says what tidewatch would do with it, or where and why it does not
// read.
//
// It goes through the helper's own steps, not a copy of them: the same
// plain-file read with the same bound, the same decoder and the same
// decision, so that what check says is what the helper does. tidewatch
// itself stays silent about a bad file (it only ignores it); this is where
// an application's developer learns why.

#include "ActivityKit/ActivityRules.h"
#include "Foundation/File.h"
#include "Foundation/JsonWriter.h"
#include "Helper/IslandFile.h"
#include "Helper/IslandHelper.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/json/object.hpp>

#include <ostream>

namespace platform::activityctl {

namespace json = boost::json;

namespace {

// What tidewatch does with a file, and why, in the words check prints.
struct Verdict {
    // "show", "hide", "ignore" (an invalid document: the activity stays as it
    // is until the file reads), "end" (no file to follow: the helper ends
    // its activities and quits) or "refuse" (it reads, but the service
    // refuses content that large).
    std::string does;
    std::string line; // the one line: `shows "Title"`, or the problem
    std::optional<IslandFileError> error;
    std::optional<IslandAttributes::ContentState> state;
};

Verdict judge(const std::string& path)
{
    auto read = File::readRegularFile(path, IslandHelper::stateBound);
    if (!read) {
        const FileError& e = read.error();
        if (e.kind == FileError::Kind::tooLarge)
            return {"ignore", "larger than a state file may be (1 MiB); tidewatch ignores it", {}, {}};
        return {"end",
            "cannot read it: " + e.description() + "; tidewatch ends its activity and quits", {}, {}};
    }
    IslandFileError why;
    auto document = IslandFile::decode(*read, &why);
    if (!document)
        return {"ignore", why.describe(), why, {}};
    // No content last shown: what a helper just started does with the file.
    if (whatFileAsks(document, std::nullopt) == FileRequest::hide)
        return {"hide", "hides the activity", {}, {}};
    const auto& state = *document->state;
    if (auto refused = activityrules::contentRefusal(jsonText(state.write()).size()))
        return {"refuse", "state: the service refuses it: " + *refused, {}, state};
    return {"show", "shows \"" + oneLine(state.title) + "\"", {}, state};
}

json::object verdictJson(const std::string& path, const Verdict& v)
{
    json::object out;
    out["file"] = path;
    out["reads"] = v.does == "show" || v.does == "hide" || v.does == "refuse";
    out["does"] = v.does;
    out["message"] = v.line;
    if (v.error) {
        json::object error;
        error["at"] = v.error->at;
        error["line"] = v.error->line ? json::value(*v.error->line) : json::value(nullptr);
        error["column"] = v.error->column ? json::value(*v.error->column) : json::value(nullptr);
        error["problem"] = v.error->problem;
        out["error"] = std::move(error);
    }
    if (v.state) {
        out["title"] = v.state->title;
        out["contentState"] = v.state->write();
    }
    return out;
}

} // namespace

int checkCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    if (args.positional.size() != 1)
        return ctx.badInput("check takes one state file");
    const std::string& path = args.positional[0];
    const Verdict verdict = judge(path);
    const bool good = verdict.does == "show" || verdict.does == "hide";

    if (args.has("--json")) {
        printJson(ctx.out, verdictJson(path, verdict));
    } else if (good) {
        ctx.out << verdict.line << '\n';
    } else {
        return ctx.badInput(oneLine(path) + ": " + verdict.line);
    }
    ctx.out.flush();
    if (!ctx.out)
        return exitFailure;
    return good ? 0 : exitBadInput;
}

} // namespace platform::activityctl
