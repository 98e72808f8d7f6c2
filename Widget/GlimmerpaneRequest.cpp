#include "Widget/GlimmerpaneRequest.h"

#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Shared/IslandAttributes.h"
#include "Shared/IslandFields.h"

#include <type_traits>
#include <variant>

using platform::JsonWriter;
using platform::ui::ActivityConfiguration;
using platform::ui::ActivityPresentations;

namespace {

void errorAnswer(std::string_view message, std::string& out)
{
    JsonWriter(out).beginObject().key("error").string(message).endObject();
}

// The key of the state's application path, from the model's field list.
std::string_view appPathKey()
{
    using State = IslandAttributes::ContentState;
    std::string_view key;
    island::forEachField<State>([&](const auto& field) {
        if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Type, std::optional<std::string>>)
            if (field.member == &State::appPath)
                key = field.key;
    });
    return key;
}

// What the surfaces know the activity's application by, which only the
// records say and no presentation draws: the attributes' name, and the
// application path of the state where it has one. The state has read whole
// for the presentations already, so its path is a string where present (a
// second reading of the whole state would cost a few percent of a request).
void writeApplication(const boost::json::value& attributes, const boost::json::value& state, JsonWriter& out)
{
    out.beginObject().key("name");
    if (auto a = IslandAttributes::read(attributes))
        out.string(a.value().name);
    else
        out.string("");
    static const std::string_view pathKey = appPathKey();
    if (const auto* path = state.as_object().if_contains(pathKey); path && path->is_string())
        out.key("path").string(path->get_string());
    out.endObject();
}

} // namespace

void respond(const platform::ui::WidgetBundleBody& widgets, std::string_view line, std::string& out)
{
    auto document = platform::JsonDocument::parse(line);
    if (!document)
        return errorAnswer("request is not JSON: " + document.error().description, out);
    const auto* request = document->root().if_object();
    if (!request)
        return errorAnswer("request is not a JSON object", out);
    const auto* attributes = request->if_contains("attributes");
    if (!attributes)
        return errorAnswer("missing key at attributes", out);
    const auto* state = request->if_contains("contentState");
    if (!state)
        return errorAnswer("missing key at contentState", out);

    const ActivityConfiguration* configuration = nullptr;
    for (const auto& widget : widgets)
        if (widget.activityType() == IslandAttributes::activityTypeName)
            configuration = &widget;
    if (!configuration)
        return errorAnswer("no widget draws activities of type IslandAttributes", out);

    // The trees live only until they are written out.
    platform::ui::TreeArena arena;
    auto result = configuration->presentations(*attributes, *state);
    if (const auto* error = std::get_if<std::string>(&result))
        return errorAnswer(*error, out);
    JsonWriter writer(out);
    std::get<ActivityPresentations>(result).writeJson(writer);
    // The application goes in as the answer's last member, after the
    // presentations as the UI layer writes them.
    out.pop_back();
    out += ",\"application\":";
    JsonWriter application(out);
    writeApplication(*attributes, *state, application);
    out += '}';
}

std::string requestTooLongAnswer(std::size_t limit)
{
    std::string out;
    errorAnswer("request is longer than " + std::to_string(limit) + " bytes", out);
    return out;
}

void RequestLines::take(std::string_view piece)
{
    started_ = true;
    if (tooLong_)
        return;
    if (piece.size() > limit_ - pending_.size()) {
        // Past the bound: what was kept goes, and so does the rest of the
        // line as it arrives.
        tooLong_ = true;
        std::string().swap(pending_);
        return;
    }
    pending_.append(piece);
}

void RequestLines::reset()
{
    started_ = false;
    tooLong_ = false;
    pending_.clear();
}
