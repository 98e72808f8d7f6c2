// Golden pictures of `activityctl island --snapshot`: activities requested
// in a store of the test's own, drawn through the real widget extension,
// compared with the pictures under golden/ with a tolerance (a few levels a
// channel, a small share of pixels), never byte for byte.
//
// To draw the pictures afresh after a deliberate change of the look:
//     ISLAND_UPDATE_GOLDEN=1 build/tests/Platform/Island/island_tests --gtest_filter='Golden*'
// and look at them before committing.

#include "tests/Platform/Island/IslandFixture.h"

#include "ActivityKit/ActivityStore.h"
#include "Island/IslandModel.h"
#include "Island/IslandSnapshot.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace platform;
using namespace platform::island;
using island_test::Picture;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A channel may differ by this much (antialiasing, a library's rounding)...
constexpr int channelTolerance = 40;
// ...and this share of the pixels may differ by more (an edge a pixel over).
constexpr double differingShare = 0.01;

// With sameSize false no pixels were compared and differing stays 0, so a caller has to check both
// fields.
struct Comparison {
    bool sameSize = false;
    double differing = 0; // share of pixels beyond the tolerance
};

// Counts a pixel once if its alpha or its worst colour channel is off by more than
// channelTolerance. With differingShare at 0.01, a picture of 200 x 50 pixels may have 100 such
// pixels.
Comparison compare(const Picture& a, const Picture& b)
{
    Comparison c;
    c.sameSize = a.width() == b.width() && a.height() == b.height();
    if (!c.sameSize)
        return c;
    long beyond = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = a.at(x, y), q = b.at(x, y);
            // Colour matters only where the pixel shows.
            int colour = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            // Unpremultiplying magnifies rounding where alpha is small: at alpha 2, stored values
            // of 1 and 2 become 128 and 255. Colour is therefore ignored if either pixel is nearly
            // transparent, while the alpha test still finds a shape that is present in only one
            // picture.
            if (std::min(p.a, q.a) < 16)
                colour = 0;
            if (std::abs(p.a - q.a) > channelTolerance || colour > channelTolerance)
                ++beyond;
        }
    c.differing = double(beyond) / (double(a.width()) * a.height());
    return c;
}

// Title, trail and tint are the parts that vary between tests; the lines, actions and links are
// fixed, so a difference between two pictures can be traced to what a test passed in.
json::object state(std::string title, std::string trail, std::string tint = "orange")
{
    return json::object {
        {"mode", "build"},
        {"symbol", "hammer"},
        {"trail", std::move(trail)},
        {"title", std::move(title)},
        {"lines",
            json::array {
                json::object {{"symbol", "doc"}, {"text", "Compiling the renderer"}, {"tag", "42s"},
                    {"url", "https://example.com/log"}},
                json::object {{"symbol", "clock"}, {"text", "About 2 min left"}},
            }},
        {"tint", std::move(tint)},
        {"actions",
            json::array {
                json::object {{"title", "Pause"}, {"symbol", "pause.fill"}, {"url", "quenlark://pause"}},
                json::object {
                    {"title", "Open"}, {"symbol", "arrow.up.right.square"}, {"url", "quenlark://open"}},
            }},
        {"url", "quenlark://build"},
    };
}

// The order of the members matters. The folder comes first because later members build their paths
// from it, and the store comes last so that it opens with the environment already set. Destruction
// runs in reverse, so the store is gone before its folder.
class Golden : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder {"island-golden"};
    // The extension and the icon lookup see the fixtures' desktop alone.
    test_support::ScopedEnvironmentVariable dataDirs {"XDG_DATA_DIRS", ISLAND_FIXTURES};
    test_support::ScopedEnvironmentVariable dataHome {"XDG_DATA_HOME", (folder / "data").string()};
    test_support::ScopedEnvironmentVariable configHome {"XDG_CONFIG_HOME", (folder / "config").string()};
    test_support::ScopedEnvironmentVariable configDirs {"XDG_CONFIG_DIRS", (folder / "config").string()};
    ActivityStore store {folder / "store"};

    void request(const json::object& contentState, double relevance = 0)
    {
        store.request("IslandAttributes", R"({"name":"Quenlark"})", json::serialize(contentState),
            std::nullopt, relevance);
    }

    // Draws the snapshot and compares it with golden/<name>.png.
    void expectPicture(const std::string& name, SnapshotOptions options)
    {
        fs::create_directories(ISLAND_OUTPUT);
        // Replaces whatever output the caller set. The drawn picture stays under ISLAND_OUTPUT,
        // where it can be looked at after a failure.
        options.output = fs::path(ISLAND_OUTPUT) / (name + ".png");
        auto failure = snapshotIsland(store, GLIMMERPANE, options);
        // A failed ASSERT leaves only this helper and not the test that called it, so
        // expectPicture is the last step of its tests.
        ASSERT_FALSE(failure) << *failure;
        fs::path golden = fs::path(ISLAND_GOLDEN) / (name + ".png");
        // Only the variable's presence counts, so a value of 0 also switches updating on. Such a
        // run compares nothing and passes whatever was drawn.
        if (std::getenv("ISLAND_UPDATE_GOLDEN")) {
            fs::copy_file(options.output, golden, fs::copy_options::overwrite_existing);
            return;
        }
        Picture expected = Picture::read(golden);
        Picture actual = Picture::read(options.output);
        // Checked before comparing, because a surface that failed to load has no pixels to
        // compare.
        ASSERT_TRUE(expected.valid()) << "no golden picture " << golden;
        ASSERT_TRUE(actual.valid());
        Comparison c = compare(expected, actual);
        EXPECT_TRUE(c.sameSize) << name << ": " << actual.width() << "x" << actual.height() << ", golden "
                                << expected.width() << "x" << expected.height() << "; see " << options.output;
        // After a size mismatch differing is 0, so this check passes and the one above is what
        // reports the failure.
        EXPECT_LE(c.differing, differingShare) << name << ": see " << options.output;
    }
};

} // namespace

TEST_F(Golden, Compact)
{
    request(state("Building Quenlark", "3/7"));
    expectPicture("compact", {});
}

TEST_F(Golden, MinimalBesideCompact)
{
    // Relevance decides the places: the activity with the higher value gets the capsule and the
    // other the minimal view.
    request(state("Building Quenlark", "3/7"), 0.5);
    request(state("Uploading", "64%", "green"), 0.2);
    expectPicture("minimal-beside-compact", {});
}

TEST_F(Golden, Expanded)
{
    request(state("Building Quenlark", "3/7"));
    expectPicture("expanded", {.expanded = true});
}

TEST_F(Golden, LongTitleIsCutToOneLine)
{
    request(state("Building Quenlark and every one of its plug-ins for three platforms at once", "12/148"));
    expectPicture("long-title", {.expanded = true});
}

TEST_F(Golden, ApplicationIcon)
{
    json::object s = state("Building Quenlark", "3/7");
    // Added on top of the shared state, so this picture and "expanded" come from requests that
    // differ in appPath alone.
    s["appPath"] = std::string(ISLAND_FIXTURES) + "/applications/org.example.Quenlark.desktop";
    request(s);
    expectPicture("app-icon", {.expanded = true});
}

TEST_F(Golden, ScaleTwo)
{
    // The same two activities as in MinimalBesideCompact, so that only the scale sets the two
    // pictures apart.
    request(state("Building Quenlark", "3/7"), 0.5);
    request(state("Uploading", "64%", "green"), 0.2);
    expectPicture("compact-scale-2", {.scale = 2});
}

TEST_F(Golden, ASnapshotThatCannotBeDrawnSaysWhy)
{
    auto out = folder / "out.png";
    // Has to come before the request below, since this reason needs an empty store.
    auto nothing = snapshotIsland(store, GLIMMERPANE, {.output = out});
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, "no activity is listed: there is no island to draw");

    request(state("Building Quenlark", "3/7"));
    struct Case {
        const char* name;
        std::string extension;
        SnapshotOptions options;
        // Compared as a prefix, so the rest of the message can carry details such as a path
        // without the test fixing them.
        std::string expected; // the start of the reason
    } cases[] = {
        {"no scale", GLIMMERPANE, {.output = out, .scale = 0}, "the scale must be"},
        {"a scale no screen has", GLIMMERPANE, {.output = out, .scale = 9}, "the scale must be"},
        {"a folder that is not there", GLIMMERPANE, {.output = folder / "missing" / "out.png"},
            "cannot write"},
        {"no extension", (folder / "no-such-extension").string(), {.output = out},
            "the widget extension did not draw activity"},
    };
    for (const auto& c : cases) {
        auto failure = snapshotIsland(store, c.extension, c.options);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_TRUE(failure->starts_with(c.expected)) << c.name << ": " << *failure;
        // The cases share this path, so a file left behind by one failed drawing would also show
        // up in the cases after it.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

TEST_F(Golden, TheRealExtensionsActivitiesAreNamedForScreenReaders)
{
    request(state("Building Quenlark", "3/7"), 0.5);
    // Takes the default relevance of 0, below the 0.5 of the build, and so ends up in the minimal
    // view whose name is checked below.
    request(state("Uploading", "64%", "green"));
    // This model reads the real store and asks the real extension, so the names checked here
    // depend on the shape of the tree the extension really returns.
    IslandModel model(storeServices(store, GLIMMERPANE));
    ModelChange change = model.refresh();
    EXPECT_EQ(change.appeared.size(), 2u);
    IslandScene scene(SceneResources::ownGlyphs());
    scene.setItems(model.items());
    EXPECT_EQ(scene.capsuleAccessibleName(), "Quenlark: Building Quenlark, 3/7");
    EXPECT_EQ(scene.minimalAccessibleName(), "Quenlark: Uploading, 64%");
    // Nothing was requested in between, so a second look at the store must not report a change.
    EXPECT_FALSE(model.refresh().changed);
}
