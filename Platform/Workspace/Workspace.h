#pragma once
// The workspace: what the desktop knows about files, in place of
// NSWorkspace.
//
// The icon of a path is always an image. A desktop entry (a ".desktop" file,
// a desktop-file id such as "org.example.Editor.desktop" or "quenlark"
// found in the applications folders, or an executable, by path or by its
// name on the PATH, that an installed entry's Exec names) gives the icon its
// Icon key names, found by the freedesktop icon-theme lookup: the user's
// icon theme (as GTK's or KDE's settings name it), the themes it inherits
// from, hicolor, then the pixmaps folder; in each theme the directory that
// matches the requested size, else the nearest. Anything else (a missing
// path, the empty string, a plain file, an entry whose icon is nowhere) gets
// the generic application icon that ships with the project.
//
// An icon can also be looked up by its theme name alone ("folder",
// "media-playback-pause-symbolic"), which answers none where no theme in the
// chain has it. Answers are kept: the same question is asked of the disk once.

#include <filesystem>
#include <memory>
#include <optional>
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
    // Folders of the user's settings, most important first
    // ($XDG_CONFIG_HOME, each $XDG_CONFIG_DIRS): where the icon theme is
    // chosen.
    std::vector<std::filesystem::path> configDirs {};
    // KDE's choice of icon theme before GTK's (a Plasma session).
    bool kdeSettingsFirst = false;

    // The folders of the freedesktop base directory rules for this user.
    static IconSearchPaths fromEnvironment();
};

class IconThemes;

class Workspace {
public:
    // Icons are wanted at this many pixels unless asked otherwise: a mark is
    // at most 22 points, drawn at up to twice that on a dense screen.
    static constexpr int defaultIconSize = 48;

    // The workspace of the user's desktop, set up on first use.
    static Workspace& shared();

    explicit Workspace(IconSearchPaths paths);
    ~Workspace();
    Workspace(Workspace&&) noexcept;

    // The icon of `path`, passed as it is (no expansion of "~", no check),
    // for `size` pixels at `scale` (2 on a dense screen).
    IconImage iconForFile(std::string_view path, int size = defaultIconSize, int scale = 1) const;

    // The file of the themed icon `name` (without extension) in the user's
    // theme chain, or none where no theme there (nor the pixmaps folder)
    // has it.
    std::optional<IconImage> iconNamed(
        std::string_view name, int size = defaultIconSize, int scale = 1) const;

    // The icon theme the user's settings name; empty where none does.
    const std::string& userIconTheme() const { return userTheme_; }

    // The icon the project ships for anything without one of its own.
    static IconImage genericApplicationIcon();

private:
    // The entry of a desktop-file id in the applications folders.
    std::optional<std::filesystem::path> entryWithId(std::string_view id) const;
    // The Icon of the first installed entry that starts `program`.
    std::optional<std::string> iconOfProgram(const std::filesystem::path& program) const;

    IconSearchPaths paths_;
    std::string userTheme_;
    std::unique_ptr<IconThemes> themes_;
};

} // namespace platform
