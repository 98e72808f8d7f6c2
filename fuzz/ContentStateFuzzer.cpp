// Whatever reads as a content state writes back to a document that reads as
// an equal state with an equal hash, and writes the same bytes again.

#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Shared/IslandAttributes.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto doc = platform::JsonDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc)
        return 0;
    auto state = IslandAttributes::ContentState::read(doc->root());
    if (!state)
        return 0;
    const std::string written = platform::jsonText(state.value().write());
    auto again = platform::JsonDocument::parse(written);
    if (!again)
        std::abort();
    auto back = IslandAttributes::ContentState::read(again->root());
    if (!back || !(back.value() == state.value()) || !(state.value() == back.value()))
        std::abort();
    using H = std::hash<IslandAttributes::ContentState>;
    if (H {}(back.value()) != H {}(state.value()))
        std::abort();
    if (platform::jsonText(back.value().write()) != written)
        std::abort();
    return 0;
}
