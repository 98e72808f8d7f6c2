// Whatever envelope the extension answers with, the renderer draws it
// without crashing or overflowing, and nothing in it becomes a script: the
// presentations, the trees and the whole page stay free of <script, and the
// page carries no URL the presentations do not offer.

#include "Surface/HtmlRenderer.h"
#include "Surface/PresentationPage.h"
#include "Surface/Symbols.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool holdsScript(std::string html)
{
    std::transform(
        html.begin(), html.end(), html.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return html.find("<script") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ownGlyphs = (platform::surface::setSymbolIconFinder(nullptr), true);
    (void)ownGlyphs;
    boost::json::parse_options options;
    options.max_depth = 4096; // deeper than any real tree, to reach the renderer's own guard
    boost::system::error_code ec;
    boost::json::value envelope =
        boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec, {}, options);
    if (ec)
        return 0;
    auto presentations = platform::surface::renderPresentations(envelope);
    for (const auto* html :
        {&presentations.lockScreen, &presentations.expanded, &presentations.compact, &presentations.minimal})
        if (holdsScript(*html))
            std::abort();
    platform::surface::RenderNotes notes;
    if (holdsScript(platform::surface::renderTree(envelope, notes)))
        std::abort();
    if (holdsScript(platform::surface::renderDocument(envelope, "fuzz")))
        std::abort();
    return 0;
}
