/*
 * Resolves icons to image files, either by theme name or by what a path or application id stands
 * for. The search folders are gathered from the environment, the constructor derives the user's
 * theme from them, and theme lookups then go through one IconThemes object. For a file,
 * iconForFile finds a desktop entry directly, through entryWithId or through iconOfProgram, takes
 * its Icon value and passes it to iconNamed. Where a step finds nothing, the generic application
 * icon stands in, so iconForFile always has an image to return.
 */
#include "Workspace/Workspace.h"

#include "Foundation/Bundle.h"
#include "Workspace/IconTheme.h"
#include "Workspace/KeyFile.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing,
// which lets the searches below probe folders that may not exist.
bool isRegularFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool isDirectory(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// An empty value counts as a missing one, so callers need to test only the optional.
std::optional<std::string> entryValue(const KeyFile& file, const std::string& key)
{
    auto value = file.value("Desktop Entry", key);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

// The program an Exec (or TryExec) value starts: its first word, with
// double quotes around it taken off.
std::string programOf(const std::string& exec)
{
    if (!exec.empty() && exec.front() == '"') {
        auto end = exec.find('"', 1);
        // `end` counts from the opening quote, hence the length end - 1: for "ab" in quotes the
        // closing quote is at 3 and two characters are taken. Without a closing quote the rest of
        // the text is the program.
        return exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return exec.substr(0, exec.find_first_of(" \t"));
}

// Compares the files themselves, not their spelling, so a symbolic link and its target are the
// same. A path that can't be examined matches nothing.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Empty parts are dropped: "/a::/b" gives /a and /b. The fallback serves for an unset or empty
// variable, and also for one that holds nothing but colons.
std::vector<fs::path> splitPathList(const char* value, std::vector<fs::path> fallback)
{
    if (!value || !*value)
        return fallback;
    std::vector<fs::path> out;
    std::string_view rest(value);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto part = rest.substr(0, colon);
        if (!part.empty())
            out.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return out.empty() ? fallback : out;
}

const char* const iconExtensions[] = {".png", ".svg", ".xpm"};

} // namespace

// The order of the pushes is the order of preference, since lookups stop at the first folder that
// has a match: the user's folders go in before the system's. Without HOME the defaults below it
// are left out, so that no relative path such as ".icons" gets searched.
IconSearchPaths IconSearchPaths::fromEnvironment()
{
    IconSearchPaths paths;
    const char* homeValue = std::getenv("HOME");
    fs::path home = homeValue && *homeValue ? fs::path(homeValue) : fs::path();
    auto dataHome = splitPathList(std::getenv("XDG_DATA_HOME"),
        home.empty() ? std::vector<fs::path> {} : std::vector<fs::path> {home / ".local/share"});
    auto dataDirs = splitPathList(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
    if (!home.empty())
        paths.iconDirs.push_back(home / ".icons");
    for (const auto& d : dataHome) {
        paths.iconDirs.push_back(d / "icons");
        paths.applicationDirs.push_back(d / "applications");
    }
    for (const auto& d : dataDirs) {
        paths.iconDirs.push_back(d / "icons");
        paths.pixmapDirs.push_back(d / "pixmaps");
        paths.applicationDirs.push_back(d / "applications");
    }
    paths.programDirs = splitPathList(std::getenv("PATH"), {"/usr/local/bin", "/usr/bin", "/bin"});
    paths.configDirs = splitPathList(std::getenv("XDG_CONFIG_HOME"),
        home.empty() ? std::vector<fs::path> {} : std::vector<fs::path> {home / ".config"});
    for (auto& d : splitPathList(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"}))
        paths.configDirs.push_back(std::move(d));
    // XDG_CURRENT_DESKTOP is a colon-separated list such as "KDE" or
    // "ubuntu:GNOME".
    for (const auto& desktop : splitPathList(std::getenv("XDG_CURRENT_DESKTOP"), {}))
        if (desktop == "KDE")
            paths.kdeSettingsFirst = true;
    return paths;
}

// The environment is read on the first call only; later changes to it don't reach this object.
Workspace& Workspace::shared()
{
    static Workspace workspace(IconSearchPaths::fromEnvironment());
    return workspace;
}

// Each initialiser uses the members before it, and members are initialised in the order of their
// declaration, so the class must declare paths_, userTheme_ and themes_ in that order.
Workspace::Workspace(IconSearchPaths paths)
    : paths_(std::move(paths))
    , userTheme_(IconThemes::userThemeName(paths_.configDirs, paths_.kdeSettingsFirst))
    , themes_(std::make_unique<IconThemes>(paths_.iconDirs, paths_.pixmapDirs, userTheme_))
{
}

// Defined here, where IconThemes is a complete type, because the unique_ptr needs that to delete
// it.
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;

std::optional<IconImage> Workspace::iconNamed(std::string_view name, int size, int scale) const
{
    if (auto file = themes_->find(name, size, scale))
        return IconImage {file->string(), std::string(name)};
    return std::nullopt;
}

IconImage Workspace::genericApplicationIcon()
{
    // Shipped with the programs, in the installation's data folder.
    static const IconImage icon = [] {
        const fs::path path = Bundle::resourcePath() / "generic-application.svg";
        if (isRegularFile(path))
            return IconImage {fs::weakly_canonical(path).string(), "generic-application"};
        // Always an image: the expected place even when the file is gone.
        return IconImage {path.string(), "generic-application"};
    }();
    return icon;
}

namespace {

// Every desktop entry below an applications folder, in name order.
std::vector<fs::path> entriesBelow(const fs::path& dir)
{
    std::vector<fs::path> entries;
    if (!isDirectory(dir))
        return entries;
    std::error_code ec;
    // An error ends the walk without throwing and keeps the entries collected so far.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".desktop")
            entries.push_back(it->path());
    // Directory iteration has no set order; sorting makes the first match in iconOfProgram the
    // same on each run.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The desktop-file id of `entry` below `dir`: its path there with each "/"
// turned into "-" ("kde/edit.desktop" is "kde-edit.desktop").
std::string desktopFileId(const fs::path& dir, const fs::path& entry)
{
    std::string id = entry.lexically_relative(dir).string();
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

} // namespace

std::optional<fs::path> Workspace::entryWithId(std::string_view text) const
{
    std::string id(text);
    if (fs::path(id).extension() != ".desktop")
        id += ".desktop";
    // The first folder that has it wins, the user's own before the system's.
    for (const auto& dir : paths_.applicationDirs) {
        // The direct path is tried before the costlier walk. For "kde-edit" that is
        // kde-edit.desktop in the folder itself; only then does the walk look for
        // kde/edit.desktop.
        if (isRegularFile(dir / id))
            return dir / id;
        // An id without "-" can't come from a subfolder, as each "/" would have become one, so the
        // walk is skipped.
        if (id.find('-') == std::string::npos)
            continue;
        for (const auto& entry : entriesBelow(dir))
            if (desktopFileId(dir, entry) == id && isRegularFile(entry))
                return entry;
    }
    return std::nullopt;
}

// Reads the entries folder by folder until one matches, so a program that has none costs a pass
// over all of them. Entries without an icon are passed over, which lets a later entry for the same
// program supply it.
std::optional<std::string> Workspace::iconOfProgram(const fs::path& path) const
{
    // The first installed entry whose program it is.
    auto resolve = [this](const std::string& program) -> std::optional<fs::path> {
        if (program.empty())
            return std::nullopt;
        // A value with a slash is taken as a path; a bare name is searched in programDirs, where
        // the first hit wins.
        if (program.find('/') != std::string::npos)
            return fs::path(program);
        for (const auto& dir : paths_.programDirs)
            if (isRegularFile(dir / program))
                return dir / program;
        return std::nullopt;
    };
    for (const auto& dir : paths_.applicationDirs) {
        for (const auto& e : entriesBelow(dir)) {
            auto entry = KeyFile::read(e);
            if (!entry)
                continue;
            auto icon = entryValue(*entry, "Icon");
            if (!icon)
                continue;
            // TryExec gives a second chance where Exec starts a wrapper: "env A=1 app" resolves to
            // env, but a TryExec of "app" still matches.
            for (const char* key : {"Exec", "TryExec"}) {
                auto exec = entryValue(*entry, key);
                auto program = exec ? resolve(programOf(*exec)) : std::nullopt;
                if (program && sameFile(*program, path))
                    return icon;
            }
        }
    }
    return std::nullopt;
}

IconImage Workspace::iconForFile(std::string_view pathText, int size, int scale) const
{
    if (pathText.empty())
        return genericApplicationIcon();

    std::optional<std::string> iconName;
    if (pathText.find('/') == std::string_view::npos) {
        // No folder in it: a desktop-file id ("quenlark.desktop", or
        // "quenlark"), as Linux names an application; else a program of
        // that name on the PATH.
        if (auto entry = entryWithId(pathText)) {
            if (auto file = KeyFile::read(*entry))
                iconName = entryValue(*file, "Icon");
        } else {
            for (const auto& dir : paths_.programDirs)
                if (const fs::path program = dir / pathText;
                    isRegularFile(program) && ::access(program.c_str(), X_OK) == 0) {
                    iconName = iconOfProgram(program);
                    // The first executable of that name settles the search, even when no entry
                    // gives it an icon.
                    break;
                }
        }
    } else {
        const fs::path path(pathText);
        if (!isRegularFile(path))
            return genericApplicationIcon();
        // Tested before the executable bit, since a desktop entry may itself be marked executable
        // and its own Icon key should then count.
        if (path.extension() == ".desktop") {
            if (auto entry = KeyFile::read(path))
                iconName = entryValue(*entry, "Icon");
        } else if (::access(path.c_str(), X_OK) == 0) {
            iconName = iconOfProgram(path);
        }
    }
    if (!iconName)
        return genericApplicationIcon();

    // An Icon key may name a file outright.
    fs::path named(*iconName);
    if (named.is_absolute())
        return isRegularFile(named) ? IconImage {named.string(), named.stem().string()}
                                    : genericApplicationIcon();
    std::string name = *iconName;
    // Theme lookups take names without an extension, so "app.png" becomes "app". Only the listed
    // extensions are cut: "org.example.Maps" keeps its last part, which is no image type.
    for (const char* ext : iconExtensions)
        if (named.extension() == ext)
            name = named.stem().string();

    return iconNamed(name, size, scale).value_or(genericApplicationIcon());
}

} // namespace platform
