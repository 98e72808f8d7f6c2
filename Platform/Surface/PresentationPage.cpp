#include "Surface/PresentationPage.h"

#include "Surface/HtmlEscape.h"
#include "Surface/HtmlRenderer.h"
#include "Surface/TreeJson.h"

#include <boost/json.hpp>

#include <algorithm>

namespace platform::surface {

namespace json = boost::json;
using tree::objectAt;

namespace {

std::string treeOrEmpty(const json::object& o, std::string_view key, RenderNotes& notes)
{
    if (auto* v = o.if_contains(key))
        return renderTree(*v, notes);
    return {};
}

} // namespace

RenderedPresentations renderPresentations(const json::value& envelope)
{
    RenderedPresentations out;
    auto* o = envelope.if_object();
    if (!o) {
        out.error = "the widget extension's answer is not a JSON object";
        return out;
    }
    if (auto* error = o->if_contains("error")) {
        out.error = error->is_string() ? std::string(error->get_string()) : json::serialize(*error);
        return out;
    }
    if (!o->contains("lockScreen") || !o->contains("dynamicIsland")) {
        out.error = "the widget extension's answer has no presentations";
        return out;
    }

    RenderNotes lock;
    std::string content = treeOrEmpty(*o, "lockScreen", lock);
    std::string cardStyle;
    if (!lock.backgroundTint.empty())
        cardStyle += "background-color:" + lock.backgroundTint + ";";
    if (!lock.actionForeground.empty())
        cardStyle += "--action-fg:" + lock.actionForeground + ";";
    out.lockScreen = "<div class=\"lock-screen\"" +
        (cardStyle.empty() ? std::string() : " style=\"" + escapeHtml(cardStyle) + "\"") + ">" + content +
        "</div>";

    const json::object& island = objectAt(*o, "dynamicIsland");
    const json::object& expanded = objectAt(island, "expanded");
    RenderNotes notes;
    std::string islandAttrs;
    std::string islandClass;
    if (auto* keyline = island.if_contains("keylineTint"))
        if (auto colour = cssColour(*keyline); !colour.empty())
            islandAttrs += " style=\"" + escapeHtml("--keyline:" + colour + ";") + "\"";
    if (auto* url = island.if_contains("widgetURL"); url && url->is_string()) {
        std::string destination(url->get_string());
        islandAttrs +=
            " data-url=\"" + escapeHtml(destination) + "\" title=\"" + escapeHtml(destination) + "\"";
        islandClass = " tw-link";
        out.destinations.push_back(destination);
    }
    out.expanded = "<div class=\"island expanded" + islandClass + "\"" + islandAttrs +
        "><div class=\"ex-top\">"
        "<div class=\"ex-leading\">" +
        treeOrEmpty(expanded, "leading", notes) +
        "</div>"
        "<div class=\"ex-center\">" +
        treeOrEmpty(expanded, "center", notes) +
        "</div>"
        "<div class=\"ex-trailing\">" +
        treeOrEmpty(expanded, "trailing", notes) +
        "</div></div>"
        "<div class=\"ex-bottom\">" +
        treeOrEmpty(expanded, "bottom", notes) + "</div></div>";
    out.compact = "<div class=\"island compact" + islandClass + "\"" + islandAttrs +
        "><div class=\"c-leading\">" + treeOrEmpty(island, "compactLeading", notes) +
        "</div><div class=\"c-sensor\"></div><div class=\"c-trailing\">" +
        treeOrEmpty(island, "compactTrailing", notes) + "</div></div>";
    out.minimal = "<div class=\"island minimal" + islandClass + "\"" + islandAttrs + ">" +
        treeOrEmpty(island, "minimal", notes) + "</div>";

    for (auto* list : {&lock.linkDestinations, &notes.linkDestinations})
        for (auto& d : *list)
            if (std::find(out.destinations.begin(), out.destinations.end(), d) == out.destinations.end())
                out.destinations.push_back(d);
    return out;
}

std::string renderDocument(const json::value& envelope, const std::string& title)
{
    RenderedPresentations p = renderPresentations(envelope);
    std::string stages;
    for (const char* appearance : {"dark", "light"}) {
        stages += std::string("<section class=\"stage appearance-") + appearance + "\" data-appearance=\"" +
            appearance + "\">";
        if (!p.error.empty()) {
            stages += "<div class=\"extension-error\">" + escapeHtml(p.error) + "</div>";
        } else {
            stages += "<figure><figcaption>Lock screen</figcaption>" + p.lockScreen + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, expanded</figcaption>" + p.expanded + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, compact</figcaption>" + p.compact + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, minimal</figcaption>" + p.minimal + "</figure>";
        }
        stages += "</section>";
    }
    // No script at all, and a policy that forbids any, so a page saved from
    // an activity is inert whatever its state held.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
           "style-src 'unsafe-inline'\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
        escapeHtml(title) + "</title><style>" + surfaceStyleSheet() +
        "body{margin:0;} h1{font:600 15px system-ui,sans-serif;margin:0;padding:14px "
        "24px;background:#111;color:#eee;}"
        "</style></head><body class=\"tw-root\"><h1>" +
        escapeHtml(title) + "</h1>" + stages + "</body></html>\n";
}

} // namespace platform::surface
