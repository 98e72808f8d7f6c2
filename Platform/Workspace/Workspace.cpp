#include "Workspace/Workspace.h"

#include "Foundation/Bundle.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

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

std::string trim(std::string_view s)
{
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// The groups of a freedesktop key file (desktop entries and index.theme
// share the format). Localised keys ("Icon[de]") are kept under their full
// name and so never mistaken for the plain one.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

std::optional<KeyFile> readKeyFile(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    KeyFile file;
    std::string group;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            group = t.substr(1, t.size() - 2);
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos || group.empty())
            continue;
        auto& keys = file[group];
        std::string key = trim(std::string_view(t).substr(0, eq));
        // The first occurrence of a key in a group counts.
        keys.emplace(key, trim(std::string_view(t).substr(eq + 1)));
    }
    return file;
}

std::optional<std::string> entryValue(const KeyFile& file, const std::string& key)
{
    auto g = file.find("Desktop Entry");
    if (g == file.end())
        return std::nullopt;
    auto k = g->second.find(key);
    if (k == g->second.end() || k->second.empty())
        return std::nullopt;
    return k->second;
}

// The program an Exec (or TryExec) value starts: its first word, with
// double quotes around it taken off.
std::string programOf(const std::string& exec)
{
    if (!exec.empty() && exec.front() == '"') {
        auto end = exec.find('"', 1);
        return exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return exec.substr(0, exec.find_first_of(" \t"));
}

bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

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

// One directory of an icon theme, from its index.theme.
struct ThemeDir {
    std::string subdir;
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    enum class Type { fixed, scalable, threshold } type = Type::threshold;

    bool matches(int wanted) const
    {
        if (scale != 1)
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

    int distance(int wanted) const
    {
        switch (type) {
        case Type::fixed:
            return std::abs(size * scale - wanted);
        case Type::scalable:
            if (wanted < minSize * scale)
                return minSize * scale - wanted;
            if (wanted > maxSize * scale)
                return wanted - maxSize * scale;
            return 0;
        case Type::threshold:
            if (wanted < (size - threshold) * scale)
                return (size - threshold) * scale - wanted;
            if (wanted > (size + threshold) * scale)
                return wanted - (size + threshold) * scale;
            return 0;
        }
        return INT_MAX;
    }
};

int toInt(const std::map<std::string, std::string>& keys, const char* key, int fallback)
{
    auto k = keys.find(key);
    if (k == keys.end())
        return fallback;
    try {
        return std::stoi(k->second);
    } catch (...) {
        return fallback;
    }
}

std::vector<ThemeDir> themeDirs(const KeyFile& index)
{
    std::vector<ThemeDir> dirs;
    auto theme = index.find("Icon Theme");
    if (theme == index.end())
        return dirs;
    auto list = theme->second.find("Directories");
    if (list == theme->second.end())
        return dirs;
    std::string_view rest(list->second);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string name = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        auto group = index.find(name);
        if (name.empty() || group == index.end())
            continue;
        const auto& keys = group->second;
        ThemeDir d;
        d.subdir = name;
        d.size = toInt(keys, "Size", 0);
        if (d.size <= 0)
            continue;
        d.scale = toInt(keys, "Scale", 1);
        d.minSize = toInt(keys, "MinSize", d.size);
        d.maxSize = toInt(keys, "MaxSize", d.size);
        d.threshold = toInt(keys, "Threshold", 2);
        auto type = keys.find("Type");
        if (type != keys.end() && type->second == "Fixed")
            d.type = ThemeDir::Type::fixed;
        else if (type != keys.end() && type->second == "Scalable")
            d.type = ThemeDir::Type::scalable;
        dirs.push_back(d);
    }
    return dirs;
}

const char* const iconExtensions[] = {".png", ".svg", ".xpm"};

} // namespace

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
    return paths;
}

Workspace& Workspace::shared()
{
    static Workspace workspace(IconSearchPaths::fromEnvironment());
    return workspace;
}

Workspace::Workspace(IconSearchPaths paths)
    : paths_(std::move(paths))
{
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

IconImage Workspace::iconForFile(std::string_view pathText, int size) const
{
    if (pathText.empty())
        return genericApplicationIcon();
    const fs::path path(pathText);
    if (!isRegularFile(path))
        return genericApplicationIcon();

    std::optional<std::string> iconName;
    if (path.extension() == ".desktop") {
        if (auto entry = readKeyFile(path))
            iconName = entryValue(*entry, "Icon");
    } else if (::access(path.c_str(), X_OK) == 0) {
        // An executable: the first installed entry whose program it is.
        auto resolve = [this](const std::string& program) -> std::optional<fs::path> {
            if (program.empty())
                return std::nullopt;
            if (program.find('/') != std::string::npos)
                return fs::path(program);
            for (const auto& dir : paths_.programDirs)
                if (isRegularFile(dir / program))
                    return dir / program;
            return std::nullopt;
        };
        for (const auto& dir : paths_.applicationDirs) {
            if (!isDirectory(dir))
                continue;
            std::vector<fs::path> entries;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(dir, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->path().extension() == ".desktop")
                    entries.push_back(it->path());
            std::sort(entries.begin(), entries.end());
            for (const auto& e : entries) {
                auto entry = readKeyFile(e);
                if (!entry)
                    continue;
                auto icon = entryValue(*entry, "Icon");
                if (!icon)
                    continue;
                for (const char* key : {"Exec", "TryExec"}) {
                    auto exec = entryValue(*entry, key);
                    auto program = exec ? resolve(programOf(*exec)) : std::nullopt;
                    if (program && sameFile(*program, path)) {
                        iconName = icon;
                        break;
                    }
                }
                if (iconName)
                    break;
            }
            if (iconName)
                break;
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
    for (const char* ext : iconExtensions)
        if (named.extension() == ext)
            name = named.stem().string();

    // Themes: hicolor first (where applications install their own icons),
    // then every other installed theme by name.
    std::vector<std::string> themes {"hicolor"};
    std::set<std::string> others;
    for (const auto& base : paths_.iconDirs) {
        if (!isDirectory(base))
            continue;
        std::error_code ec;
        for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            auto theme = it->path().filename().string();
            if (theme != "hicolor" && isRegularFile(it->path() / "index.theme"))
                others.insert(theme);
        }
    }
    themes.insert(themes.end(), others.begin(), others.end());

    for (const auto& theme : themes) {
        std::optional<KeyFile> index;
        for (const auto& base : paths_.iconDirs)
            if ((index = readKeyFile(base / theme / "index.theme")))
                break;
        if (!index)
            continue;
        auto dirs = themeDirs(*index);
        for (const auto& d : dirs)
            if (d.matches(size))
                for (const auto& base : paths_.iconDirs)
                    for (const char* ext : iconExtensions)
                        if (auto f = base / theme / d.subdir / (name + ext); isRegularFile(f))
                            return IconImage {f.string(), name};
        std::optional<fs::path> closest;
        int minimal = INT_MAX;
        for (const auto& d : dirs)
            for (const auto& base : paths_.iconDirs)
                for (const char* ext : iconExtensions)
                    if (auto f = base / theme / d.subdir / (name + ext);
                        isRegularFile(f) && d.distance(size) < minimal) {
                        closest = f;
                        minimal = d.distance(size);
                    }
        if (closest)
            return IconImage {closest->string(), name};
    }
    for (const auto& dir : paths_.pixmapDirs)
        for (const char* ext : iconExtensions)
            if (auto f = dir / (name + ext); isRegularFile(f))
                return IconImage {f.string(), name};
    return genericApplicationIcon();
}

} // namespace platform
