// Whatever reads as a content state writes back to a document that reads as
// an equal state with an equal hash, and writes the same bytes again.
//
// The direct reader agrees with parsing and reading: whatever it takes (the
// input as a content state, as the state file's document around one, or as
// the text of a title in a valid state) reads as the same state byte for
// byte, and the decode ends as the full reader does.

#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Helper/IslandFile.h"
#include "Shared/DirectReader.h"
#include "Shared/IslandAttributes.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> printed(const std::optional<IslandAttributes::ContentState>& state)
{
    if (!state)
        return std::nullopt;
    return platform::jsonText(state->write());
}

void checkDirectReading(std::string_view bytes, const std::optional<IslandAttributes::ContentState>& full)
{
    const auto direct = island::readDirectly(bytes);
    if (direct && printed(direct) != printed(full))
        std::abort();
    if (printed(island::decodeContentState(bytes)) != printed(full))
        std::abort();

    // The same value as the state of a state file's document.
    const std::string document = R"({"show":true,"state":)" + std::string(bytes) + "}";
    const auto file = IslandFile::decodeDirectly(document);
    if (!file)
        return;
    const auto parsed = IslandFile::decodeParsed(document);
    if (!parsed || platform::jsonText(file->write()) != platform::jsonText(parsed->write()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string asText = R"({"mode":"m","symbol":"s","trail":"t","title":")" + std::string(bytes) +
        R"(","lines":[],"tint":"c","actions":[]})";
    checkDirectReading(asText, island::readParsed(asText));
    const auto full = island::readParsed(bytes);
    checkDirectReading(bytes, full);
    if (!full)
        return 0;

    const auto& state = *full;
    const std::string written = platform::jsonText(state.write());
    auto again = platform::JsonDocument::parse(written);
    if (!again)
        std::abort();
    auto back = IslandAttributes::ContentState::read(again->root());
    if (!back || !(back.value() == state) || !(state == back.value()))
        std::abort();
    using H = std::hash<IslandAttributes::ContentState>;
    if (H {}(back.value()) != H {}(state))
        std::abort();
    if (platform::jsonText(back.value().write()) != written)
        std::abort();
    // What the model writes, the direct reader takes.
    if (printed(island::readDirectly(written)) != written)
        std::abort();
    return 0;
}
