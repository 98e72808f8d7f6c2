#pragma once
// The workspace: what the desktop knows about files, in place of
// NSWorkspace.
//
// The icon of a path is always an image. A desktop entry (a ".desktop" file,
// or an executable that an installed entry's Exec names) gives the icon its
// Icon key names, found by the freedesktop icon-theme lookup: hicolor first,
// then every other installed theme, then the pixmaps folder, in each theme
// the directory nearest the requested size. Anything else (a missing path,
// the empty string, a plain file, an entry whose icon is nowhere) gets the
// generic application icon that ships with the project.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An image file the workspace hands out: an absolute path of a PNG, SVG or
// XPM file, and the icon's theme name ("generic-application" for the
// generic icon).
struct IconImage {
    std::string path;
    std::string name;

    bool operator==(const IconImage&) const = default;
};

// Where icons and desktop entries are looked for.
struct IconSearchPaths {
    // Base folders of icon themes, most important first ($XDG_DATA_HOME/icons,
    // ~/.icons, each $XDG_DATA_DIRS/icons).
    std::vector<std::filesystem::path> iconDirs;
    // Folders of loose icons without a theme (/usr/share/pixmaps).
    std::vector<std::filesystem::path> pixmapDirs;
    // Folders of desktop entries ($XDG_DATA_HOME/applications, each
    // $XDG_DATA_DIRS/applications).
    std::vector<std::filesystem::path> applicationDirs;
    // Folders searched for a bare program name of an Exec key ($PATH).
    std::vector<std::filesystem::path> programDirs;

    // The folders of the freedesktop base directory rules for this user.
    static IconSearchPaths fromEnvironment();
};

class Workspace {
public:
    // Icons are wanted at this many pixels unless asked otherwise: a mark is
    // at most 22 points, drawn at up to twice that on a dense screen.
    static constexpr int defaultIconSize = 48;

    // The workspace of the user's desktop, set up on first use.
    static Workspace& shared();

    explicit Workspace(IconSearchPaths paths);

    // The icon of `path`, passed as it is (no expansion of "~", no check).
    IconImage iconForFile(std::string_view path, int size = defaultIconSize) const;

    // The icon the project ships for anything without one of its own.
    static IconImage genericApplicationIcon();

private:
    IconSearchPaths paths_;
};

} // namespace platform
