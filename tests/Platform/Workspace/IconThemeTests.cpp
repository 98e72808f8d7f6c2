// The icon-theme lookup against small themes of its own in a temporary
// folder, and the symbol table against the surface's glyphs and, where it is
// installed, a real symbolic theme.

#include "Surface/Symbols.h"
#include "Workspace/IconTheme.h"
#include "Workspace/SymbolIcons.h"
#include "Workspace/Workspace.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using platform::IconImage;
using platform::IconSearchPaths;
using platform::IconThemes;
using platform::Workspace;
using test_support::TemporaryFolder;

namespace {

// One theme's index: its parents, then "name:Size:Type[:Scale[:MinSize:MaxSize]]"
// per directory, the scaled ones listed under ScaledDirectories.
std::string indexOf(const std::string& inherits, const std::vector<std::string>& directories)
{
    // Three strings grow side by side because the two directory lists belong to the first group of
    // the index, while each directory's own group has to follow it.
    std::string plain, scaled, groups;
    for (const auto& d : directories) {
        std::vector<std::string> f;
        // Splits d at the colons. When no colon is left, next is npos, the rest of the string
        // becomes the last field and npos then ends the loop. "48x48/apps:48:Fixed" gives the
        // fields "48x48/apps", "48" and "Fixed".
        for (std::size_t at = 0, next; at != std::string::npos;
             at = next == std::string::npos ? next : next + 1) {
            next = d.find(':', at);
            f.push_back(d.substr(at, next == std::string::npos ? next : next - at));
        }
        (f.size() > 3 && f[3] != "1" ? scaled : plain) += f[0] + ",";
        groups += "[" + f[0] + "]\nSize=" + f[1] + "\nType=" + f[2] + "\n";
        // A description has three, four or six fields. "scalable/apps:48:Scalable:1:8:512" has
        // six: it stays in the plain list because its scale is "1", and writes Scale=1, MinSize=8
        // and MaxSize=512. "32@2:32:Fixed:2" has four and goes to the scaled list.
        if (f.size() > 3)
            groups += "Scale=" + f[3] + "\n";
        if (f.size() > 5)
            groups += "MinSize=" + f[4] + "\nMaxSize=" + f[5] + "\n";
    }
    return "[Icon Theme]\nName=x\n" + (inherits.empty() ? "" : "Inherits=" + inherits + "\n") +
        "Directories=" + plain + "\n" + (scaled.empty() ? "" : "ScaledDirectories=" + scaled + "\n") + groups;
}

// Builds a small set of themes on disk before each test. Several themes hold an icon of the same
// name, so the path that comes back tells which theme and which directory the lookup preferred.
class IconThemeLookup : public testing::Test {
protected:
    // Declared before icons and config, whose initialisers use it: members are built in the order
    // of declaration.
    TemporaryFolder root {"icon-themes"};
    fs::path icons = root / "icons";
    fs::path config = root / "config";

    void SetUp() override
    {
        // hicolor has one fixed directory and one scalable from 8 to 512, so a request for
        // "vector" at 200 falls inside a range although no directory has that size.
        root.write("icons/hicolor/index.theme",
            indexOf("", {"48x48/apps:48:Fixed", "scalable/apps:48:Scalable:1:8:512"}));
        root.write("icons/hicolor/48x48/apps/app.png", "png");
        root.write("icons/hicolor/48x48/apps/everywhere.png", "png");
        root.write("icons/hicolor/scalable/apps/vector.svg", "<svg/>");
        // The user's theme, inheriting from Base, which inherits back (a cycle).
        root.write("icons/Mine/index.theme",
            indexOf("Base,hicolor", {"16:16:Threshold", "32:32:Fixed", "32@2:32:Fixed:2", "48:48:Fixed"}));
        // "everywhere" exists in Mine, Base, hicolor and Alpha, which makes it the probe for the
        // order of the search.
        root.write("icons/Mine/48/everywhere.png", "png");
        // The one file of this name, and no other theme has it, so requests at 18 and at 48 must
        // both end here.
        root.write("icons/Mine/16/near.png", "png");
        // This directory and 32@2 both have size 32, so the scale alone decides between the two
        // files.
        root.write("icons/Mine/32/sharp.png", "png");
        root.write("icons/Mine/32@2/sharp.png", "png");
        root.write("icons/Base/index.theme", indexOf("Mine", {"48:48:Fixed"}));
        root.write("icons/Base/48/inherited.png", "png");
        root.write("icons/Base/48/everywhere.png", "png");
        // Installed but not chosen: never searched.
        root.write("icons/Alpha/index.theme", indexOf("", {"48:48:Fixed"}));
        root.write("icons/Alpha/48/everywhere.png", "png");
        root.write("icons/Alpha/48/only-alpha.png", "png");
        root.write("pixmaps/loose.png", "png");
    }

    // Builds a new lookup on each call, so answers kept by an earlier one cannot leak into the
    // next check.
    IconThemes themes(const std::string& user) { return IconThemes({icons}, {root / "pixmaps"}, user); }
};

TEST_F(IconThemeLookup, TheUsersThemeThenItsParentsThenHicolorThenLooseIcons)
{
    auto lookup = themes("Mine");
    // Mine names Base, and Base names Mine again. The chain lists a theme once, so the cycle ends
    // there, and hicolor stays last.
    EXPECT_EQ(lookup.chain(), (std::vector<std::string> {"Mine", "Base", "hicolor"}));
    const struct {
        const char* name;
        int size;
        int scale;
        std::optional<fs::path> file; // below icons/, or the pixmaps
    } cases[] = {
        {"everywhere", 48, 1, "Mine/48/everywhere.png"}, // the user's theme wins over its parent and hicolor
        {"inherited", 48, 1, "Base/48/inherited.png"}, {"app", 48, 1, "hicolor/48x48/apps/app.png"},
        {"vector", 200, 1, "hicolor/scalable/apps/vector.svg"},
        {"near", 18, 1, "Mine/16/near.png"}, // within the threshold
        {"near", 48, 1, "Mine/16/near.png"}, // none matches: the nearest
        {"sharp", 32, 2, "Mine/32@2/sharp.png"}, // the scaled directory for a dense screen
        {"sharp", 32, 1, "Mine/32/sharp.png"}, {"loose", 48, 1, "../pixmaps/loose.png"},
        {"only-alpha", 48, 1, std::nullopt}, // a theme the user did not choose
        {"missing", 48, 1, std::nullopt},
        {"../Alpha/48/only-alpha", 48, 1, std::nullopt}, // a name is never a path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size) + "@" + std::to_string(c.scale));
        const auto found = lookup.find(c.name, c.size, c.scale);
        // A file that is not found is compared as "none", which gives a readable failure instead
        // of an exception from an empty optional. Both paths are normalised because the loose icon
        // is written as "../pixmaps/loose.png" from the icons folder.
        if (!c.file)
            EXPECT_EQ(found, std::nullopt);
        else
            EXPECT_EQ(found.value_or("none").lexically_normal(), (icons / *c.file).lexically_normal());
    }
}

TEST_F(IconThemeLookup, WithoutAnInstalledChoiceTheDefaultThemeThenHicolor)
{
    // No choice and a choice that is not installed end alike. No "default" theme exists yet, which
    // leaves hicolor alone.
    EXPECT_EQ(themes("").chain(), std::vector<std::string> {"hicolor"});
    EXPECT_EQ(themes("NotInstalled").chain(), std::vector<std::string> {"hicolor"});
    // Once "default" is installed, its parents are followed to their own parents: default names
    // Base, Base names Mine, and Mine names Base again, which is already in the chain and is not
    // repeated.
    root.write("icons/default/index.theme", indexOf("Base", {}));
    EXPECT_EQ(themes("").chain(), (std::vector<std::string> {"default", "Base", "Mine", "hicolor"}));
}

TEST_F(IconThemeLookup, AnswersAreKept)
{
    // One lookup serves the whole test, since the kept answers belong to it.
    auto lookup = themes("Mine");
    const auto first = lookup.find("everywhere", 48);
    // Nothing of this name exists yet, so this answer is "not found", and that is kept just as a
    // found path is.
    const auto absent = lookup.find("later", 48);
    // The disk changes under both answers: one file goes and the other appears. A second search
    // would therefore differ from the first in both cases.
    fs::remove(icons / "Mine/48/everywhere.png");
    root.write("icons/Mine/48/later.png", "png");
    EXPECT_EQ(lookup.find("everywhere", 48), first);
    EXPECT_EQ(lookup.find("later", 48), absent);
    // A fresh lookup sees the disk as it is now.
    EXPECT_EQ(themes("Mine").find("everywhere", 48), icons / "Base/48/everywhere.png");
}

TEST_F(IconThemeLookup, TheUsersChoiceFromTheToolkitsSettings)
{
    // The order matters: the user's folder stands before the system's.
    const std::vector<fs::path> dirs {config, root / "system"};
    EXPECT_EQ(IconThemes::userThemeName(dirs, false), "");
    // The Theme key under [General] comes first and must be passed over; the one under [Icons]
    // counts.
    root.write("system/kdeglobals", "[General]\nTheme=No\n[Icons]\nTheme=Breeze\n");
    EXPECT_EQ(IconThemes::userThemeName(dirs, false), "Breeze");
    // Outside a Plasma session a GTK setting beats the KDE one. The spaces around the equals sign
    // and the quotes are not part of the name.
    root.write("config/gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name = \"Four\"\n");
    EXPECT_EQ(IconThemes::userThemeName(dirs, false), "Four");
    // With both GTK files present, the one of version 3 wins. The similar key gtk-theme-name
    // stands first and must not be taken for the icon theme.
    root.write(
        "config/gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Other\ngtk-icon-theme-name=Three\n");
    EXPECT_EQ(IconThemes::userThemeName(dirs, false), "Three");
    EXPECT_EQ(IconThemes::userThemeName(dirs, true), "Breeze"); // a Plasma session asks KDE first
    root.write("config/kdeglobals", "[Icons]\nTheme=Mine\n");
    EXPECT_EQ(IconThemes::userThemeName(dirs, true), "Mine"); // the user's folder before the system's
}

TEST_F(IconThemeLookup, TheWorkspaceFollowsTheUsersThemeForNamesAndEntries)
{
    root.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Mine\n");
    root.write("entries/app.desktop", "[Desktop Entry]\nIcon=everywhere\n");
    // The applications and program folders are left empty, so the entry below can be found by its
    // own path alone. The last list holds the settings folders from which the theme's name is
    // read.
    IconSearchPaths paths {{icons}, {root / "pixmaps"}, {}, {}, {config}};
    const Workspace workspace(std::move(paths));
    EXPECT_EQ(workspace.userIconTheme(), "Mine");
    EXPECT_EQ(workspace.iconNamed("inherited"),
        (IconImage {(icons / "Base/48/inherited.png").string(), "inherited"}));
    // A lookup by name reports a missing icon as nothing, whereas a lookup by file falls back to
    // the generic icon.
    EXPECT_EQ(workspace.iconNamed("only-alpha"), std::nullopt);
    EXPECT_EQ(workspace.iconForFile((root / "entries/app.desktop").string()).path,
        (icons / "Mine/48/everywhere.png").string());
}

TEST(SymbolIcons, EverySymbolIsOneTheSurfaceDrawsWithANameAndALabel)
{
    std::set<std::string_view> seen;
    for (const auto& entry : platform::symbolIcons()) {
        SCOPED_TRACE(entry.symbol);
        // insert() reports false in second when the symbol is already in the set, which is how a
        // repeated entry shows.
        EXPECT_TRUE(seen.insert(entry.symbol).second) << "listed twice";
        EXPECT_TRUE(platform::surface::symbolGlyph(entry.symbol));
        EXPECT_FALSE(entry.iconName.empty());
        EXPECT_FALSE(entry.label.empty());
    }
    EXPECT_EQ(platform::symbolIcon("pause.fill")->iconName, "media-playback-pause-symbolic");
    EXPECT_EQ(platform::symbolLabel("pause.fill"), "Pause");
    // Symbols are matched with regard to case, so the capital P finds nothing.
    EXPECT_EQ(platform::symbolIcon("Pause.fill"), std::nullopt);
    EXPECT_EQ(platform::symbolLabel("sparkles"), "sparkles");
}

// The names are only worth something where a real theme carries them.
TEST(SymbolIcons, AnInstalledSymbolicThemeHasEveryIcon)
{
    const fs::path system = "/usr/share/icons";
    // Without the theme the names cannot be checked, so the test is skipped rather than failed.
    if (!fs::exists(system / "Adwaita/index.theme"))
        GTEST_SKIP() << "no Adwaita theme installed";
    // The chosen theme heads a chain that ends in hicolor, so an icon found in a parent theme
    // counts as well.
    IconThemes lookup({system}, {}, "Adwaita");
    for (const auto& entry : platform::symbolIcons())
        EXPECT_TRUE(lookup.find(entry.iconName, 16)) << entry.symbol << " -> " << entry.iconName;
    EXPECT_TRUE(lookup.find(platform::genericSymbolIconName, 16));
}

} // namespace
