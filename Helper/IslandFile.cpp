#include "Helper/IslandFile.h"

#include "Foundation/JsonDocument.h"
#include "Shared/DirectReader.h"

namespace json = boost::json;

std::optional<IslandFile> IslandFile::decode(std::string_view bytes)
{
    if (auto file = decodeDirectly(bytes))
        return file;
    return decodeParsed(bytes);
}

std::optional<IslandFile> IslandFile::decodeDirectly(std::string_view bytes)
{
    island::DirectReader reader(bytes);
    if (!reader.beginObject())
        return std::nullopt;
    std::optional<bool> show;
    std::optional<IslandAttributes::ContentState> state;
    bool sawState = false;
    for (;;) {
        std::string_view key;
        bool last;
        if (!reader.nextKey(key, last))
            return std::nullopt;
        if (last)
            break;
        if (key == "show" && !show) {
            if (!reader.boolean(show.emplace()))
                return std::nullopt;
        } else if (key == "state" && !sawState) {
            sawState = true;
            if (!reader.null() && !reader.contentState(state))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!show || !reader.finished())
        return std::nullopt;
    return IslandFile {*show, std::move(state)};
}

std::optional<IslandFile> IslandFile::decodeParsed(std::string_view bytes)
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
