/*
 * Assembles the live page as one self-contained HTML document, along with the content policy it is
 * served under. Both functions must be given the same nonce, or the browser refuses to run the
 * page's script.
 */
#include "Surface/SurfacePage.h"

#include "Foundation/HtmlEscape.h"
#include "Surface/HtmlRenderer.h"
#include "Surface/SurfaceAssets.h"

namespace platform::surface {

// The key and the nonce are escaped because they land in attribute values. The style sheet and the
// script go in as they are, so neither may contain its own closing tag.
std::string surfacePage(const std::string& key, const std::string& nonce)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"light dark\">"
           "<meta name=\"surface-token\" content=\"" +
        escapeHtml(key) +
        "\">"
        "<title>Live Activities</title><style>" +
        surfaceStyleSheet() + std::string(assets::pageCss) +
        "</style></head><body class=\"tw-root\">"
        "<header class=\"bar\"><h1>Live Activities</h1><span id=\"status\" "
        "data-live=\"false\">connecting</span>"
        "<span id=\"notice\" role=\"status\" aria-live=\"polite\"></span><span class=\"spacer\"></span>"
        "<button id=\"appearance\" type=\"button\" aria-pressed=\"false\">Dark appearance</button></header>"
        "<p id=\"empty\" hidden>No activity is on screen.</p>"
        "<main id=\"activities\" aria-live=\"polite\" aria-relevant=\"additions text\"></main>"
        "<script nonce=\"" +
        escapeHtml(nonce) + "\">" + std::string(assets::pageScript) + "</script></body></html>\n";
}

std::string surfacePagePolicy(const std::string& nonce)
{
    // Starts from nothing allowed and opens one source at a time, so a new kind of resource on the
    // page needs its own entry here. The nonce is inserted unescaped and must hold no quote, space
    // or semicolon.
    return "default-src 'none'; script-src 'nonce-" + nonce +
        "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
}

} // namespace platform::surface
