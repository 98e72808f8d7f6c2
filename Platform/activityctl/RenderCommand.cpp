// activityctl render (ID | --state FILE) [--format text|json|html]: draws an
// activity, or the content of a state file as an application writes it
// ({"show": ..., "state": {...}}), through the widget extension.
//
//   text  the presentations as an outline (the UI layer's outline printer)
//   json  the extension's answer, the line as it gave it
//   html  one self-contained page: lock screen and the Dynamic Island's
//         expanded, compact and minimal presentations, on dark and light

#include "Extension/ExtensionClient.h"
#include "Foundation/File.h"
#include "Foundation/JsonWriter.h"
#include "Helper/IslandFile.h"
#include "Helper/IslandHelper.h"
#include "Presentations/ActivityView.h"
#include "Surface/PresentationPage.h"
#include "Surface/TreeOutline.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/json.hpp>

#include <ostream>

namespace platform::activityctl {

namespace json = boost::json;

namespace {

// The helper's bound on a state document: a state is a few KB.
constexpr std::size_t stateFileBound = 1 << 20;

// A state file carries no attributes: it is drawn with those that tidewatch
// requests its activity with, so that it shows as that activity would.
std::string stateFileAttributes()
{
    return platform::jsonText(IslandAttributes(std::string(IslandHelper::attributesName)).write());
}

struct Drawn {
    std::string attributes;
    std::string contentState;
    std::string title;
};

} // namespace

int renderCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    std::optional<std::string> stateFile = args.value("--state");
    const std::string format = args.value("--format").value_or("text");
    if (args.positional.size() > 1)
        return ctx.badInput("render takes one activity id");
    std::optional<std::string> id;
    if (!args.positional.empty())
        id = args.positional[0];
    if (format != "text" && format != "json" && format != "html")
        return ctx.badInput("unknown format " + format + " (text, json or html)");
    if (id.has_value() == stateFile.has_value())
        return ctx.badInput("render takes an activity id or --state FILE");

    Drawn drawn;
    if (id) {
        // An unusable store is not the caller's mistake: say what is wrong
        // with it rather than that the id is unknown.
        if (auto problem = ctx.store().problem())
            return ctx.fail(*problem);
        std::optional<ActivityRecord> record;
        try {
            // Any activity still on screen by a prefix of its id; an ended
            // one by its whole id.
            auto lookup = lookUpActivity(ctx.store(), *id, ctx.store().onScreen());
            if (!lookup.found && !lookup.elsewhere)
                return ctx.badInput(lookup.error);
            record = lookup.found ? lookup.found : lookup.elsewhere;
        } catch (const ActivityError& e) {
            return ctx.fail(e.description());
        }
        drawn = {record->attributes, record->contentState, "Activity " + record->id};
    } else {
        // Read as strictly as the helper reads it: a regular file only, opened
        // without blocking (a FIFO has no writer to wait for) and never more
        // than the bound (/dev/zero or a file that keeps growing).
        auto read = File::readRegularFile(*stateFile, stateFileBound);
        if (!read) {
            const FileError& e = read.error();
            if (e.kind == FileError::Kind::tooLarge)
                return ctx.badInput(*stateFile + " is larger than a state file may be (1 MiB)");
            return ctx.badInput("cannot read " + *stateFile + ": " + e.description());
        }
        // Decoded as the helper decodes it, so that a file is reported on in
        // the same words as `check` uses, and a mistake in it is the
        // application's to fix, not something the extension failed at.
        IslandFileError why;
        auto document = IslandFile::decode(*read, &why);
        if (!document)
            return ctx.badInput(oneLine(*stateFile) + ": " + why.describe());
        if (!document->state)
            return ctx.badInput(oneLine(*stateFile) + ": no state to draw; tidewatch hides the activity");
        if (!document->show)
            ctx.err << "activityctl: note: " << *stateFile << " says \"show\": false; drawn all the same\n";
        drawn = {stateFileAttributes(), platform::jsonText(document->state->write()), "State file " + *stateFile};
    }

    extension::ExtensionClient extension(extension::defaultExtensionPath());
    extension::ExtensionAnswer answer = extension.presentations(drawn.attributes, drawn.contentState);
    if (!answer.line)
        return ctx.fail(answer.error);
    boost::system::error_code ec;
    json::value envelope = json::parse(*answer.line, ec);
    if (ec)
        return ctx.fail("the widget extension's answer is not JSON");
    if (auto problem = presentations::answerProblem(envelope))
        return ctx.fail("the widget extension cannot draw it: " + *problem);

    if (format == "json")
        ctx.out << *answer.line << '\n';
    else if (format == "text")
        ctx.out << surface::outlinePresentations(envelope);
    else
        ctx.out << surface::renderDocument(envelope, drawn.title);
    ctx.out.flush();
    return ctx.out ? 0 : exitFailure;
}

} // namespace platform::activityctl
