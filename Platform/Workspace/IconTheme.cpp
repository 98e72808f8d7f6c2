/*
 * Finds the image file for an icon name at a size and scale, following the rules of freedesktop
 * icon themes. find() walks the themes that chain() puts in order, asks lookupIn() for a file in
 * each, and turns to the pixmap folders only when no theme has one. Theme indexes, the chain and
 * the results of find() are cached in the object under mutex_. chain() and find() take that lock
 * themselves; theme() and lookupIn() do not, and rely on their caller holding it.
 */
#include "Workspace/IconTheme.h"

#include "Workspace/KeyFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

const char* const iconExtensions[] = {".png", ".svg", ".xpm"};

bool isRegularFile(const fs::path& p)
{
    // With the error_code overload, a path that is missing or cannot be examined is simply not a
    // file; the other overload could throw in the middle of a lookup.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The whole text must be a number that fits an int: "48" gives 48, while "48px", " 48" and an
// overflowing value give the fallback. Negative numbers pass, so callers check the range
// themselves.
int number(const KeyFile& index, const std::string& group, const char* key, int fallback)
{
    const auto text = index.value(group, key);
    if (!text)
        return fallback;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    return error == std::errc() && end == text->data() + text->size() ? value : fallback;
}

// The index's order is kept, because lookupIn takes the first directory that matches and settles
// ties in favour of the earlier one.
std::vector<IconThemeDirectory> directoriesOf(const KeyFile& index)
{
    std::vector<IconThemeDirectory> directories;
    // Scaled directories are listed apart so that older readers, which know
    // nothing of Scale, do not take a 2x icon for a 1x one.
    auto names = splitList(index.value("Icon Theme", "Directories").value_or(""));
    for (auto& scaled : splitList(index.value("Icon Theme", "ScaledDirectories").value_or("")))
        names.push_back(std::move(scaled));
    std::set<std::string> seen;
    for (const auto& name : names) {
        // A listed name without a group of its own has no size to go by, and a name in both lists
        // counts once.
        if (!index.hasGroup(name) || !seen.insert(name).second)
            continue;
        IconThemeDirectory d;
        d.subdir = name;
        d.size = number(index, name, "Size", 0);
        if (d.size <= 0)
            continue; // Size is required; a directory without it serves no size
        // At least 1, since a scale of 0 would make every pixel size in distance() zero. The
        // limits below default to the size itself, so a scalable directory that gives neither
        // serves just that one size.
        d.scale = std::max(1, number(index, name, "Scale", 1));
        d.minSize = number(index, name, "MinSize", d.size);
        d.maxSize = number(index, name, "MaxSize", d.size);
        d.threshold = number(index, name, "Threshold", 2);
        const auto type = index.value(name, "Type");
        if (type == "Fixed")
            d.type = IconThemeDirectory::Type::fixed;
        else if (type == "Scalable")
            d.type = IconThemeDirectory::Type::scalable;
        directories.push_back(d);
    }
    return directories;
}

// Strips one pair of matching quotes. The length check keeps a lone quote character from being
// taken for both ends of a pair.
std::string unquoted(std::string text)
{
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace

// The scale must be equal, not merely the pixel count: 48 at scale 1 does not match a wish for 24
// at scale 2. With size 48 and threshold 2, sizes 46 to 50 match.
bool IconThemeDirectory::matches(int wanted, int wantedScale) const
{
    if (scale != wantedScale)
        return false;
    switch (type) {
    case Type::fixed:
        return size == wanted;
    case Type::scalable:
        return minSize <= wanted && wanted <= maxSize;
    case Type::threshold:
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
}

// Measured in real pixels, size times scale. For 24 at scale 2, which is 48 pixels, a fixed 32 at
// scale 1 is 16 away, a scalable 16 to 22 at scale 2 covers 32 to 44 and is 4 away, and a fixed 48
// at scale 1 is 0 away although matches() refuses it.
int IconThemeDirectory::distance(int wanted, int wantedScale) const
{
    const int pixels = wanted * wantedScale;
    auto outside = [pixels](int low, int high) {
        if (pixels < low)
            return low - pixels;
        if (pixels > high)
            return pixels - high;
        return 0;
    };
    switch (type) {
    case Type::fixed:
        return std::abs(size * scale - pixels);
    case Type::scalable:
        return outside(minSize * scale, maxSize * scale);
    case Type::threshold:
        return outside((size - threshold) * scale, (size + threshold) * scale);
    }
    return INT_MAX;
}

IconThemes::IconThemes(
    std::vector<fs::path> iconDirs, std::vector<fs::path> pixmapDirs, std::string userTheme)
    : iconDirs_(std::move(iconDirs))
    , pixmapDirs_(std::move(pixmapDirs))
    , userTheme_(std::move(userTheme))
{
}

// Each desktop's settings are searched in the order of `configDirs`, and the first name that is
// not empty wins. `kdeFirst` only sets which desktop is asked first; the other is still asked when
// the first has no name.
std::string IconThemes::userThemeName(const std::vector<fs::path>& configDirs, bool kdeFirst)
{
    auto gtk = [&]() -> std::string {
        for (const auto& dir : configDirs)
            for (const char* toolkit : {"gtk-3.0", "gtk-4.0"})
                if (auto settings = KeyFile::read(dir / toolkit / "settings.ini"))
                    if (auto name = settings->value("Settings", "gtk-icon-theme-name");
                        name && !name->empty())
                        return unquoted(*name);
        return {};
    };
    auto kde = [&]() -> std::string {
        for (const auto& dir : configDirs)
            if (auto globals = KeyFile::read(dir / "kdeglobals"))
                if (auto name = globals->value("Icons", "Theme"); name && !name->empty())
                    return *name;
        return {};
    };
    auto first = kdeFirst ? kde() : gtk();
    return first.empty() ? (kdeFirst ? gtk() : kde()) : first;
}

// Call with mutex_ held. A theme that is not found is cached too, with `installed` unset, so its
// absence is not looked up on disk again.
const IconThemes::Theme& IconThemes::theme(const std::string& name)
{
    if (auto known = themes_.find(name); known != themes_.end())
        return known->second;
    Theme theme;
    // A theme may be spread over several base folders (the user's own icons
    // added to an installed theme); its index is the first one found.
    for (const auto& base : iconDirs_) {
        if (auto index = KeyFile::read(base / name / "index.theme")) {
            theme.installed = true;
            theme.parents = splitList(index->value("Icon Theme", "Inherits").value_or(""));
            theme.directories = directoriesOf(*index);
            break;
        }
    }
    return themes_.emplace(name, std::move(theme)).first->second;
}

std::vector<std::string> IconThemes::chain()
{
    std::lock_guard lock(mutex_);
    if (chain_)
        return *chain_;
    std::vector<std::string> order;
    std::set<std::string> seen;
    // Depth first through Inherits, each theme once, so that a cycle of
    // themes inheriting each other ends.
    auto walk = [&](auto&& self, const std::string& name) -> void {
        if (name.empty() || !seen.insert(name).second || !theme(name).installed)
            return;
        order.push_back(name);
        for (const auto& parent : theme(name).parents)
            self(self, parent);
    };
    // A theme chosen but not installed is as if none was chosen.
    if (!userTheme_.empty() && theme(userTheme_).installed)
        walk(walk, userTheme_);
    else
        walk(walk, "default");
    // hicolor comes last whatever the chain says, so that an application's
    // own icons are found under any theme.
    if (auto hicolor = std::find(order.begin(), order.end(), "hicolor"); hicolor != order.end())
        order.erase(hicolor);
    // hicolor is added even when no theme inherits it. If A inherits B and C, and B inherits
    // hicolor, the walk gives A, B, hicolor, C and the final order is A, B, C, hicolor.
    if (theme("hicolor").installed)
        order.push_back("hicolor");
    chain_ = order;
    return order;
}

// Two passes: the first file in a directory that matches exactly, else the file in the nearest
// directory. Call with mutex_ held.
std::optional<fs::path> IconThemes::lookupIn(
    const std::string& name, std::string_view icon, int size, int scale)
{
    const auto& directories = theme(name).directories;
    const std::string file(icon);
    for (const auto& d : directories)
        if (d.matches(size, scale))
            for (const auto& base : iconDirs_)
                for (const char* ext : iconExtensions)
                    if (auto f = base / name / d.subdir / (file + ext); isRegularFile(f))
                        return f;
    std::optional<fs::path> closest;
    int minimal = INT_MAX;
    for (const auto& d : directories) {
        const int distance = d.distance(size, scale);
        // A directory no nearer than the file already found is skipped before the disk is touched.
        // With files at distances 16, 4 and 4, the second replaces the first and the third is
        // passed over.
        if (distance >= minimal)
            continue;
        for (const auto& base : iconDirs_)
            for (const char* ext : iconExtensions)
                if (auto f = base / name / d.subdir / (file + ext); distance < minimal && isRegularFile(f)) {
                    closest = f;
                    minimal = distance;
                }
    }
    return closest;
}

std::optional<fs::path> IconThemes::find(std::string_view name, int size, int scale)
{
    // A name is a file name in a theme's folders, never a path.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    // Must come before the lock, because chain() locks the same mutex_. It returns a copy, so the
    // list can be used after that lock is released.
    const auto themes = chain();
    std::lock_guard lock(mutex_);
    auto key = std::make_tuple(std::string(name), size, scale);
    if (auto known = found_.find(key); known != found_.end())
        return known->second;
    std::optional<fs::path> file;
    // The first theme with any file for the icon wins, so a near size in the user's theme is
    // preferred to an exact one in a parent.
    for (const auto& each : themes)
        if ((file = lookupIn(each, name, size, scale)))
            break;
    // Pixmap folders have no sizes, so the file is taken whatever size was asked for. `!file`
    // keeps the first hit and spares the remaining disk checks.
    if (!file)
        for (const auto& dir : pixmapDirs_)
            for (const char* ext : iconExtensions)
                if (auto f = dir / (std::string(name) + ext); !file && isRegularFile(f))
                    file = f;
    // Misses are stored as well, so an icon that does not exist costs the full search only once
    // for each size and scale.
    found_.emplace(std::move(key), file);
    return file;
}

} // namespace platform
