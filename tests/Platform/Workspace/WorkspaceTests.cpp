/*
 * Runs icon lookups for files, desktop entries, programs and application ids against a small
 * desktop built in a temporary folder. The fixture writes themes, entries and executables first
 * and then creates the workspace over those folders, so a lookup goes from a path or id to an
 * entry, from the entry to an icon name, and from there to a file in a theme or in the pixmaps.
 * Whatever fails on that way has to end at the generic icon. The last test looks at that icon's
 * own file.
 */
#include "Workspace/Workspace.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::IconImage;
using platform::IconSearchPaths;
using platform::Workspace;

namespace {

// Creates the parent folders as needed, so callers can write files in any order.
void write(const fs::path& p, const std::string& text, bool executable = false)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the permissions change or a lookup reads it.
    std::ofstream(p) << text;
    if (executable)
        fs::permissions(p, fs::perms::owner_all);
}

// The sizes leave gaps on purpose: "near" is written at 16 and 64 but not at 48, so a request for
// 48 has to choose the nearest.
const char* const hicolorIndex = R"([Icon Theme]
Name=Hicolor
Directories=16x16/apps,48x48/apps,64x64/apps,scalable/apps

[16x16/apps]
Size=16
Type=Threshold

[48x48/apps]
Size=48
Type=Fixed

[64x64/apps]
Size=64
Type=Fixed

[scalable/apps]
Size=128
MinSize=8
MaxSize=512
Type=Scalable
)";

// A desktop of its own in a temporary folder: two icon themes, a pixmaps
// folder, desktop entries and programs.
class WorkspaceIcons : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path icons = root / "icons";
        write(icons / "hicolor/index.theme", hicolorIndex);
        write(icons / "hicolor/48x48/apps/quill.png", "png");
        write(icons / "hicolor/16x16/apps/quill.png", "png");
        write(icons / "hicolor/16x16/apps/near.png", "png");
        write(icons / "hicolor/64x64/apps/near.png", "png");
        write(icons / "hicolor/scalable/apps/vector.svg", "<svg/>");
        // Installed beside hicolor, but no settings folder is given to the workspace, so nothing
        // chooses this theme and its icon must stay unseen.
        write(icons / "Other/index.theme", "[Icon Theme]\nDirectories=32\n[32]\nSize=32\n");
        write(icons / "Other/32/themed.xpm", "xpm");
        write(root / "pixmaps/loose.png", "png");
        write(root / "own/badge.png", "png");

        write(root / "bin/quill", "#!/bin/sh\n", true);
        write(root / "bin/stray", "#!/bin/sh\n", true);
        write(root / "opt/tool", "#!/bin/sh\n", true);
        // The translated key comes first and names another icon, so taking the first line that
        // starts with "Icon" would give the wrong one.
        write(root / "applications/quill.desktop",
            "[Desktop Entry]\nName=Quill\nIcon[de]=themed\nIcon=quill\nExec=quill %F\n");
        // The program is quoted, given by its full path and followed by an option; all of that has
        // to be taken apart to match opt/tool. The subfolder becomes part of the entry's id.
        write(root / "applications/sub/tool.desktop",
            "[Desktop Entry]\nIcon=vector\nExec=\"" + (root / "opt/tool").string() + "\" --new\n");

        // Pairs of file name and icon name. An empty icon name leaves the Icon line out
        // altogether, and "loose.png" carries an extension that the resulting name drops.
        for (auto [file, icon] : {std::pair {"themed", "themed"}, {"near", "near"}, {"vector", "vector"},
                 {"loose", "loose.png"}, {"unknown", "no-such-icon"}, {"noicon", ""}}) {
            std::string entry = "[Desktop Entry]\nName=x\n";
            if (*icon)
                entry += std::string("Icon=") + icon + "\n";
            write(root / "entries" / (std::string(file) + ".desktop"), entry);
        }
        write(root / "entries/absolute.desktop",
            "[Desktop Entry]\nIcon=" + (root / "own/badge.png").string() + "\n");
        // The key is there, but under an action's group rather than the entry's own, so it does
        // not count.
        write(root / "entries/other-group.desktop", "[Desktop Action New]\nIcon=quill\n");
        write(root / "notes.txt", "text");

        // Created last, when the whole tree is on disk, so it makes no difference when the
        // workspace reads it.
        workspace.emplace(
            IconSearchPaths {{icons}, {root / "pixmaps"}, {root / "applications"}, {root / "bin"}});
    }
    // The order of these three matters: root is taken from folder, and the workspace is destroyed
    // before the folder it reads.
    test_support::TemporaryFolder folder {"workspace-icons"};
    fs::path root = folder.path();
    std::optional<Workspace> workspace;
};

} // namespace

TEST_F(WorkspaceIcons, DesktopEntriesAndTheirProgramsGiveTheirThemeIcon)
{
    struct Case {
        std::string path;
        int size;
        std::string icon; // below root
        std::string name;
    };
    const std::vector<Case> cases = {
        {"entries/../applications/quill.desktop", 48, "icons/hicolor/48x48/apps/quill.png", "quill"},
        {"applications/quill.desktop", 16, "icons/hicolor/16x16/apps/quill.png", "quill"},
        // Nearest size when none matches: 64 is nearer 48 than 16 is.
        {"entries/near.desktop", 48, "icons/hicolor/64x64/apps/near.png", "near"},
        {"entries/near.desktop", 20, "icons/hicolor/16x16/apps/near.png", "near"},
        {"entries/vector.desktop", 48, "icons/hicolor/scalable/apps/vector.svg", "vector"},
        // Not in the theme chain: the pixmaps.
        {"entries/loose.desktop", 48, "pixmaps/loose.png", "loose"},
        {"entries/absolute.desktop", 48, "own/badge.png", "badge"},
        // Executables named by an entry's Exec, by bare name or by path.
        {"bin/quill", 48, "icons/hicolor/48x48/apps/quill.png", "quill"},
        {"opt/tool", 48, "icons/hicolor/scalable/apps/vector.svg", "vector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Both the file and the name must match. The name comes without folder or extension, so
        // "own/badge.png" is expected as "badge".
        EXPECT_EQ(workspace->iconForFile((root / c.path).string(), c.size),
            (IconImage {(root / c.icon).string(), c.name}));
    }
}

TEST_F(WorkspaceIcons, EverythingElseGetsTheGenericIcon)
{
    const IconImage generic = Workspace::genericApplicationIcon();
    // Each of these fails at a different step: no path, no such file, a program that no entry
    // starts, a file that is neither entry nor program, a folder, an icon name that no theme has,
    // no icon at all. The tilde is taken as it stands and not expanded.
    for (std::string path : {std::string(), (root / "missing.desktop").string(),
             (root / "bin/stray").string(), (root / "notes.txt").string(), root.string(),
             (root / "entries/unknown.desktop").string(), (root / "entries/noicon.desktop").string(),
             // Only in an installed theme that the user did not choose.
             (root / "entries/themed.desktop").string(), (root / "entries/other-group.desktop").string(),
             std::string("~/quill.desktop")})
        EXPECT_EQ(workspace->iconForFile(path), generic) << path;
}

// What a Linux application calls itself: its desktop-file id, looked up in
// the applications folders, the user's before the system's.
TEST_F(WorkspaceIcons, ADesktopFileIdOrAProgramNameGivesItsEntrysIcon)
{
    // The same id as the system's entry but with another icon, so the result tells which folder
    // was asked first.
    write(root / "home/applications/quill.desktop", "[Desktop Entry]\nIcon=near\n");
    write(root / "home/applications/org.example.Writer.desktop", "[Desktop Entry]\nIcon=vector\n");
    // The entry's id is "writer" while its program is "scribe", so "scribe" can be resolved
    // through the Exec line alone.
    write(root / "applications/writer.desktop", "[Desktop Entry]\nIcon=near\nExec=scribe --new\n");
    write(root / "bin/scribe", "#!/bin/sh\n", true);
    // The user's applications folder stands before the system's, and that order decides which
    // entry of an id wins.
    const Workspace both(IconSearchPaths {{root / "icons"}, {root / "pixmaps"},
        {root / "home/applications", root / "applications"}, {root / "bin"}});
    // No size is passed below and the default picks the 64 file, the nearer one to 48: 16 away
    // against 32.
    const std::string near = (root / "icons/hicolor/64x64/apps/near.png").string();
    const std::string vector = (root / "icons/hicolor/scalable/apps/vector.svg").string();
    const std::string quill = (root / "icons/hicolor/48x48/apps/quill.png").string();
    const IconImage generic = Workspace::genericApplicationIcon();
    // Each case names the workspace to ask. "tool" fails because its entry has the id "sub-tool"
    // and the program is not in bin; "Quill" fails because ids are matched with regard to case and
    // an entry's Name is not an id.
    const struct {
        const Workspace& in;
        std::string appPath;
        IconImage icon;
    } cases[] = {
        {*workspace, "quill.desktop", {quill, "quill"}},
        {*workspace, "quill", {quill, "quill"}},
        // An entry in a subfolder has the folder in its id.
        {*workspace, "sub-tool.desktop", {vector, "vector"}},
        {*workspace, "sub-tool", {vector, "vector"}},
        {*workspace, "tool", generic},
        // The user's entry of an id hides the system's.
        {both, "quill", {near, "near"}},
        {both, "org.example.Writer", {vector, "vector"}},
        // No entry of that id: a program of that name on the PATH, by the
        // entry that starts it.
        {both, "scribe", {near, "near"}},
        {both, "stray", generic},
        {both, "nothing.desktop", generic},
        {both, "Quill", generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appPath);
        EXPECT_EQ(c.in.iconForFile(c.appPath), c.icon);
    }
}

TEST(WorkspaceGenericIcon, IsTheShippedDrawing)
{
    const IconImage icon = Workspace::genericApplicationIcon();
    EXPECT_EQ(icon.name, "generic-application");
    EXPECT_TRUE(fs::path(icon.path).is_absolute());
    EXPECT_EQ(fs::path(icon.path).parent_path().filename(), "tidewatch");
    std::ifstream in(icon.path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened leaves the text empty, so this also shows that the drawing
    // exists and can be read.
    EXPECT_NE(text.find("<svg"), std::string::npos);
}
