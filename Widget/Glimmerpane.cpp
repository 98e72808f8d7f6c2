// The extension process. The platform draws an activity by writing one
// request a line to our standard input,
//     {"attributes": {...}, "contentState": {...}}
// and reading one line back: the presentations of the activity as JSON, or
// {"error": "..."} for a request that does not read. A bad request costs
// that request only; the process goes on with the next line and ends, with
// status 0, at the end of its input.

#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Sandbox/Sandbox.h"
#include "Shared/IslandAttributes.h"
#include "Widget/Glimmerpanes.h"

#include <iostream>
#include <string>
#include <variant>

namespace json = boost::json;

using platform::ui::ActivityConfiguration;
using platform::ui::ActivityPresentations;
using platform::ui::WidgetBundleBody;

namespace {

std::string errorLine(const std::string& message)
{
    return platform::jsonText(json::object {{"error", message}});
}

std::string respond(const WidgetBundleBody& widgets, std::string_view line)
{
    std::string parseError;
    auto document = platform::JsonDocument::parse(line, &parseError);
    if (!document)
        return errorLine("request is not JSON: " + parseError);
    const auto* request = document->root().if_object();
    if (!request)
        return errorLine("request is not a JSON object");
    const auto* attributes = request->if_contains("attributes");
    if (!attributes)
        return errorLine("missing key at attributes");
    const auto* state = request->if_contains("contentState");
    if (!state)
        return errorLine("missing key at contentState");

    const ActivityConfiguration* configuration = nullptr;
    for (const auto& widget : widgets)
        if (widget.activityType() == IslandAttributes::activityTypeName)
            configuration = &widget;
    if (!configuration)
        return errorLine("no widget draws activities of type IslandAttributes");

    auto result = configuration->presentations(*attributes, *state);
    if (const auto* error = std::get_if<std::string>(&result))
        return errorLine(*error);
    return std::get<ActivityPresentations>(result).jsonText();
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    const auto widgets = Glimmerpanes().body();
    // From here on it only reads files and answers on its standard streams.
    if (const auto confinement = platform::sandbox::confineProcess(); !confinement.confined) {
        std::cerr << "Glimmerpane: cannot confine itself: " << confinement.problem << '\n';
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << respond(widgets, line) << '\n' << std::flush;
        if (!std::cout)
            return 1; // nobody reads the answers any more
    }
    return 0;
}
