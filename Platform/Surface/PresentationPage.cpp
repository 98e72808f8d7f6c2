/*
 * Turns the extension's answer into HTML fragments and wraps them, on request, in a page of their
 * own. renderPresentations refuses a bad envelope first, then reads the activity's view and draws
 * each tree through renderTree. A RenderNotes object goes along with each tree: it takes the
 * progress bar in and brings the first icon and the card's colours back out, so it has to be
 * filled before the tree is drawn and read after. renderDocument renders once and places the same
 * fragments in a dark and a light section. Plain text is escaped here as it is placed, while
 * fragments go in as finished HTML.
 */
#include "Surface/PresentationPage.h"

#include "Foundation/HtmlEscape.h"
#include "Presentations/ActivityView.h"
#include "Presentations/TreeReader.h"
#include "Surface/HtmlRenderer.h"

#include <boost/json.hpp>

namespace platform::surface {

namespace json = boost::json;
using presentations::tree::objectAt;

namespace {

// A missing key gives an empty string, so the element around it is still written, with nothing
// inside. A value that is there goes to renderTree whatever its kind.
std::string treeOrEmpty(const json::object& o, std::string_view key, RenderNotes& notes)
{
    if (auto* v = o.if_contains(key))
        return renderTree(*v, notes);
    return {};
}

// The percent is written as it comes, with no clamping, both for assistive technology and as the
// fill's width: 75 gives aria-valuenow 75 and width:75%.
std::string progressBar(int percent)
{
    std::string value = std::to_string(percent);
    return "<div class=\"progress\" role=\"progressbar\" aria-label=\"Progress\" aria-valuemin=\"0\" "
           "aria-valuemax=\"100\" aria-valuenow=\"" +
        value + "\"><div class=\"progress-fill\" style=\"width:" + value + "%\"></div></div>";
}

} // namespace

RenderedPresentations renderPresentations(const json::value& envelope)
{
    RenderedPresentations out;
    // On a problem the caller gets the error alone: the fragments stay empty, and a filled error
    // is how renderDocument tells the two cases apart.
    if (auto problem = presentations::answerProblem(envelope)) {
        out.error = std::move(*problem);
        return out;
    }
    // get_object makes no check of its own, so this relies on answerProblem having turned away an
    // envelope that is not an object.
    const json::object& o = envelope.get_object();
    const presentations::ActivityView view = presentations::readActivityView(envelope);
    out.appName = view.name;
    out.destinations = view.urls;
    out.progress = view.progress;

    const json::object& island = objectAt(o, "dynamicIsland");
    // Built once and placed twice: through the notes in the lock screen, by hand in the expanded
    // island. Without progress it is empty and adds nothing to either.
    std::string bar = out.progress ? progressBar(*out.progress) : std::string();

    RenderNotes lock;
    lock.afterFirstRow = bar;
    std::string content = treeOrEmpty(o, "lockScreen", lock);
    // The icon and the colours below are known only once the tree has been drawn, so these reads
    // must stay after treeOrEmpty.
    out.appIcon = lock.firstIcon;
    std::string cardStyle;
    if (!lock.backgroundTint.empty())
        cardStyle += "background-color:" + lock.backgroundTint + ";";
    if (!lock.actionForeground.empty())
        cardStyle += "--action-fg:" + lock.actionForeground + ";";
    // The style attribute is left out when neither colour was noted. With a tint alone it holds
    // just the background-color declaration.
    out.lockScreen = "<div class=\"lock-screen\"" +
        (cardStyle.empty() ? std::string() : " style=\"" + escapeHtml(cardStyle) + "\"") + ">" + content +
        "</div>";

    const json::object& expanded = objectAt(island, "expanded");
    // The island's trees share notes apart from the lock screen's, so a tint or icon met here does
    // not change the card.
    RenderNotes notes;
    std::string islandAttrs;
    std::string islandClass;
    if (auto* keyline = island.if_contains("keylineTint"))
        if (auto colour = cssColour(*keyline); !colour.empty())
            islandAttrs += " style=\"" + escapeHtml("--keyline:" + colour + ";") + "\"";
    if (const auto& destination = view.widgetURL) {
        // The island itself opens its URL: a control reachable by keyboard.
        islandAttrs += " role=\"link\" tabindex=\"0\" aria-label=\"" + escapeHtml("Open " + *destination) +
            "\" data-url=\"" + escapeHtml(*destination) + "\" title=\"" + escapeHtml(*destination) + "\"";
        islandClass = " tw-link";
    }
    // The bar sits between the top row and the bottom region, because these notes carry no
    // afterFirstRow for renderTree to place it. The same class and attributes go on all three
    // island forms, so each of them opens the widget URL.
    out.expanded = "<div class=\"island expanded" + islandClass + "\"" + islandAttrs +
        "><div class=\"ex-top\">"
        "<div class=\"ex-leading\">" +
        treeOrEmpty(expanded, "leading", notes) +
        "</div>"
        "<div class=\"ex-center\">" +
        treeOrEmpty(expanded, "center", notes) +
        "</div>"
        "<div class=\"ex-trailing\">" +
        treeOrEmpty(expanded, "trailing", notes) + "</div></div>" + bar + "<div class=\"ex-bottom\">" +
        treeOrEmpty(expanded, "bottom", notes) + "</div></div>";
    out.compact = "<div class=\"island compact" + islandClass + "\"" + islandAttrs +
        "><div class=\"c-leading\">" + treeOrEmpty(island, "compactLeading", notes) +
        "</div><div class=\"c-sensor\"></div><div class=\"c-trailing\">" +
        treeOrEmpty(island, "compactTrailing", notes) + "</div></div>";
    out.minimal = "<div class=\"island minimal" + islandClass + "\"" + islandAttrs + ">" +
        treeOrEmpty(island, "minimal", notes) + "</div>";
    return out;
}

std::string renderDocument(const json::value& envelope, const std::string& title)
{
    RenderedPresentations p = renderPresentations(envelope);
    std::string stages;
    for (const char* appearance : {"dark", "light"}) {
        stages += std::string("<section class=\"stage appearance-") + appearance + "\" data-appearance=\"" +
            appearance + "\">";
        // An error takes the place of the four figures, in both sections.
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
