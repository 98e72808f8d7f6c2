#pragma once
// The surface's style sheets and the live page's script. They are kept as
// real .css and .js files beside this header, so that they read and lint as
// what they are; the build embeds them (EmbedAssets.cmake writes the source
// that defines these).

#include <string_view>

namespace platform::surface::assets {

extern const std::string_view surfaceCss; // surface.css: the presentations' look
extern const std::string_view pageCss; // page.css: the live page around them
extern const std::string_view pageScript; // page.js: the live page's script

} // namespace platform::surface::assets
