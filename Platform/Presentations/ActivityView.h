#pragma once
// What an activity's presentations show, read once for every surface.
//
// The widget extension draws an activity as view trees; the surfaces (the
// live page, the desktop's notifications, the island, the status-bar feed)
// each show part of it. They read it here, so that every surface shows the
// same activity the same way. Nothing here knows the activity model: it
// reads the extension's answer only,
//     {"lockScreen": tree, "dynamicIsland": {...}, "application": {...}}
//
// What is read (anything missing or of another shape reads as empty):
// - the lock screen: its rows in order, ForEach expanded. The first row
//   with text is the title; each further one is a line, its texts in order
//   (a line's text, then its tag), a Link around it giving its URL; a row of
//   Links to Labels is the action row.
// - the compact presentation: the mark (the first Image of the leading
//   side) and the trail: the texts of the trailing side, joined by a space.
//   All of them, not the first alone, so that a side that sets its number
//   and its unit apart still reads as what it shows, and one that puts a
//   word beside a number is not taken for progress.
// - the progress: the trail read by progressPercent (Presentations/Progress.h).
// - the widget URL and the keyline tint of the Dynamic Island.
// - the URLs a user can activate: the widget URL, then every Link of every
//   presentation, each once. A surface opens these and no others.
// - the application: its name and path, which the extension adds to its
//   answer; the desktop entry is the path's, where it names one.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::presentations {

// One line of the lock screen.
struct ViewLine {
    std::vector<std::string> texts; // the line's text, then its tag
    std::optional<std::string> url; // the Link around it
    // The texts as one, the empty ones left out, two spaces apart (as the
    // title is read from its row).
    std::string text() const;
    bool operator==(const ViewLine&) const = default;
};

struct ViewAction {
    std::string title;
    std::string url;
    std::string symbol; // the Label's system image, or ""
    bool operator==(const ViewAction&) const = default;
};

// The mark: an image file, or a symbol by name, or neither.
struct ViewMark {
    std::optional<std::string> iconPath;
    std::optional<std::string> iconName; // the icon's theme name, with iconPath
    std::optional<std::string> symbol;
    bool operator==(const ViewMark&) const = default;
};

// A colour as the trees name it: a system colour's name and an opacity.
struct ViewColour {
    std::string name; // "blue", "white", ...
    double opacity = 1;
    bool operator==(const ViewColour&) const = default;
};

struct ActivityView {
    std::string name; // the application's name, or "" when the answer has none
    std::optional<std::string> desktopEntry; // its desktop entry id ("org.example.App")
    std::string title;
    std::vector<ViewLine> lines;
    std::vector<ViewAction> actions;
    std::string trail;
    std::optional<int> progress; // the trail as progress, 0 to 100
    ViewMark mark;
    std::optional<std::string> widgetURL;
    std::optional<ViewColour> keylineTint;
    std::vector<std::string> urls; // every URL a user can activate, each once
    bool operator==(const ActivityView&) const = default;
};

// Reads the extension's answer; anything missing or of another shape reads
// as empty.
ActivityView readActivityView(const boost::json::value& answer);

// Why an answer holds no presentations: the extension's own error, or what
// is wrong with its shape; none for an answer with presentations.
std::optional<std::string> answerProblem(const boost::json::value& answer);

// The trail: the texts of the compact trailing presentation, joined by a
// space (empty texts left out).
std::string trailOf(const boost::json::value& answer);

// A colour of the tree format ({"color": NAME, "opacity": N}), or none.
std::optional<ViewColour> colourOf(const boost::json::value& colour);

// The desktop entry id of an application path that names a desktop entry
// ("/usr/share/applications/org.example.App.desktop" -> "org.example.App").
std::optional<std::string> desktopEntryId(std::string_view appPath);

} // namespace platform::presentations
