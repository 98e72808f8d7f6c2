#include "Helper/IslandFile.h"

#include "Foundation/JsonDocument.h"

namespace json = boost::json;

std::optional<IslandFile> IslandFile::decode(std::string_view bytes)
{
    const auto document = platform::JsonDocument::parse(bytes);
    if (!document)
        return std::nullopt;
    const json::object* root = document->root().if_object();
    if (!root)
        return std::nullopt;

    const json::value* show = root->if_contains("show");
    if (!show || !show->is_bool())
        return std::nullopt;

    std::optional<IslandAttributes::ContentState> state;
    if (const json::value* value = root->if_contains("state"); value && !value->is_null()) {
        auto read = IslandAttributes::ContentState::read(*value, "state");
        if (!read)
            return std::nullopt;
        state = std::move(read).value();
    }
    return IslandFile {show->get_bool(), std::move(state)};
}

json::value IslandFile::write() const
{
    json::object out;
    out["show"] = show;
    if (state)
        out["state"] = state->write();
    return out;
}

FileRequest whatFileAsks(
    const std::optional<IslandFile>& document, const std::optional<IslandAttributes::ContentState>& shown)
{
    if (!document)
        return FileRequest::nothing;
    if (!document->show)
        return FileRequest::hide;
    if (!document->state)
        return FileRequest::hide;
    if (shown && *shown == *document->state)
        return FileRequest::nothing;
    return FileRequest::show;
}
