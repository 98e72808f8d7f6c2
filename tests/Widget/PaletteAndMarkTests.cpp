/*
 * Checks how a state's tint text becomes a colour and how its symbol, tint and application path
 * become a small mark, mostly by comparing the outline text of the drawn body. The tests start
 * from the shared build state (hammer, orange, no application path), change a field through a
 * helper and draw at a given size. Without a path the mark is a tinted symbol; with one, even an
 * empty one, it is the workspace's icon.
 */
#include "Widget/IslandMark.h"
#include "Widget/Palette.h"
#include "Workspace/Workspace.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Widget/States.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

ContentState withTint(std::string tint)
{
    auto s = buildState();
    s.tint = std::move(tint);
    return s;
}

ContentState withAppPath(std::optional<std::string> path)
{
    auto s = buildState();
    s.appPath = std::move(path);
    return s;
}

// The one size text fills both width and height, so a match also proves the frame square. An
// untinted icon shows as the absence of a foregroundStyle line.
std::string iconOutline(const platform::IconImage& icon, const char* size)
{
    return "Image(icon: (path: \"" + icon.path + "\", name: \"" + icon.name +
        "\"))\n"
        "  .resizable(capInsets: (top: 0, leading: 0, bottom: 0, trailing: 0), resizingMode: stretch)\n"
        "  .frame(width: " +
        size + ", height: " + size + ", alignment: center)\n";
}

} // namespace

TEST(Palette, ExactNamesGiveTheirColourEverythingElseBlue)
{
    // Names match exactly, with no trimming, case folding or other spelling: "orange " and "grey"
    // both fall back to blue.
    const std::pair<const char*, const char*> cases[] = {
        {"orange", "orange"},
        {"green", "green"},
        {"purple", "purple"},
        {"yellow", "yellow"},
        {"gray", "gray"},
        {"grey", "blue"},
        {"Orange", "blue"},
        {" orange", "blue"},
        {"orange ", "blue"},
        {"", "blue"},
        {"blue", "blue"},
        {"red", "blue"},
    };
    for (auto [tint, expected] : cases) {
        auto c = color(withTint(tint));
        EXPECT_EQ(c.name(), expected) << '"' << tint << '"';
        EXPECT_FALSE(c.opacityValue()) << '"' << tint << '"';
    }
}

TEST(IslandMark, SymbolCaseTintedWithTheFontAtFourFifthsOfTheSize)
{
    // 16 * 0.8 = 12.8 and 22 * 0.8 = 17.6; the comparison is on text, so the product must also
    // print without rounding noise.
    const std::pair<double, const char*> cases[] = {{16, "12.8"}, {18, "14.4"}, {22, "17.6"}};
    for (auto [size, font] : cases) {
        EXPECT_EQ((IslandMark {buildState(), size}.body().outline()),
            std::string("Image(systemName: \"hammer\")\n"
                        "  .font(system(size: ") +
                font +
                "))\n"
                "  .foregroundStyle(orange)\n")
            << size;
    }
    EXPECT_EQ((IslandMark {withTint("nope"), 16}.body().outline()),
        "Image(systemName: \"hammer\")\n  .font(system(size: 12.8))\n  .foregroundStyle(blue)\n");
}

TEST(IslandMark, IconCaseForAnyPresentPathSquareAndUntinted)
{
    const auto generic = platform::Workspace::genericApplicationIcon();
    const std::pair<double, const char*> sizes[] = {{16, "16"}, {18, "18"}, {22, "22"}};
    // An optional holding "" still holds a value, so the empty path takes the icon case and gets
    // the generic icon.
    for (const char* path : {"", "/no/such/application", "relative/App.desktop"})
        for (auto [size, text] : sizes) {
            SCOPED_TRACE(std::string(path) + " at " + text);
            const auto mark = IslandMark {withAppPath(path), size}.body();
            EXPECT_EQ(mark.outline(), iconOutline(generic, text));
            // Symbol and tint play no part once there is a path.
            auto other = withAppPath(path);
            other.symbol = "star";
            other.tint = "green";
            EXPECT_EQ((IslandMark {other, size}.body()), mark);
        }
}

TEST(IslandMark, IconCaseShowsTheWorkspaceIconOfThePath)
{
    test_support::TemporaryFolder folder("island-mark");
    const std::filesystem::path& dir = folder.path();
    // The bytes are no real image; the test compares just the icon's path and name.
    std::ofstream(dir / "badge.png") << "png";
    std::ofstream(dir / "Quill.desktop")
        << "[Desktop Entry]\nName=Quill\nIcon=" << (dir / "badge.png").string() << "\n";

    // The expected name is "badge", the stem of the Icon file, not "Quill" from the Name entry.
    const auto mark = IslandMark {withAppPath((dir / "Quill.desktop").string()), 22}.body();
    EXPECT_EQ(mark.outline(), iconOutline({(dir / "badge.png").string(), "badge"}, "22"));
}
