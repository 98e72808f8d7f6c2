#pragma once
// The freedesktop icon-theme lookup: an icon name to a file, following the
// user's theme, the themes it inherits from, then hicolor (where
// applications install their own icons), then the folders of loose icons.
// In each theme the directory whose size matches is taken first, else the
// one nearest in size.
//
// Themes' index files and the answers are kept once read: a lookup of the
// same name and size costs a map search. Safe to use from several threads.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace platform {

// One directory of a theme, as its index.theme describes it.
struct IconThemeDirectory {
    enum class Type { fixed, scalable, threshold };
    std::string subdir;
    Type type = Type::threshold;
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;

    // Icons here serve `size` at `scale` as they are.
    bool matches(int size, int scale) const;
    // How far their size is from `size` at `scale`, in device pixels.
    int distance(int size, int scale) const;
};

class IconThemes {
public:
    // `iconDirs`: the base folders of themes, most important first;
    // `pixmapDirs`: loose icons; `userTheme`: the theme the user chose, or
    // empty for none.
    IconThemes(std::vector<std::filesystem::path> iconDirs, std::vector<std::filesystem::path> pixmapDirs,
        std::string userTheme);

    // The file of icon `name` (no extension) for `size` pixels at `scale`,
    // or none where no theme in the chain and no loose folder has it.
    std::optional<std::filesystem::path> find(std::string_view name, int size, int scale = 1);

    // The themes searched, in order: the user's (or "default" where none is
    // chosen or installed), what they inherit, hicolor.
    std::vector<std::string> chain();

    // The icon theme named in the user's settings: GTK's settings.ini
    // (gtk-icon-theme-name, gtk-3.0 then gtk-4.0) and KDE's kdeglobals
    // ([Icons] Theme), KDE's first where `kdeFirst`; each settings folder in
    // `configDirs` in order. Empty where none names one.
    static std::string userThemeName(const std::vector<std::filesystem::path>& configDirs, bool kdeFirst);

private:
    struct Theme {
        bool installed = false;
        std::vector<std::string> parents;
        std::vector<IconThemeDirectory> directories;
    };
    const Theme& theme(const std::string& name);
    std::optional<std::filesystem::path> lookupIn(
        const std::string& theme, std::string_view name, int size, int scale);

    std::vector<std::filesystem::path> iconDirs_;
    std::vector<std::filesystem::path> pixmapDirs_;
    std::string userTheme_;

    std::mutex mutex_;
    std::optional<std::vector<std::string>> chain_;
    std::map<std::string, Theme, std::less<>> themes_;
    std::map<std::tuple<std::string, int, int>, std::optional<std::filesystem::path>, std::less<>> found_;
};

} // namespace platform
