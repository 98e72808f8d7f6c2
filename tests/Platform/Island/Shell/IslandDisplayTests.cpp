// `activityctl island` on real display servers: a headless sway (wlroots'
// headless back end, the pixman renderer) and Xvfb. What the screen shows is
// read from screenshots (grim, ImageMagick's import); clicks and keys come
// from a virtual pointer and keyboard of our own on sway (which has no input
// devices) and from xdotool on Xvfb.
//
// sway refuses to run as root, so a test program started as root runs itself
// again as an unprivileged user of its own (made on first use), from a copy
// of the programs in a folder that user can read; the compositor, the island,
// grim and the store all belong to that user, as on a desktop.

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"
#include "Island/IslandModel.h"
#include "Island/IslandScene.h"
#include "tests/Platform/Island/Shell/AsTestUser.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

using namespace platform;
using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::programOnPath;
namespace fs = std::filesystem;

namespace {

// The programs under test: this build's, or the copies made for the test user.
struct Programs {
    std::string activityctl = ACTIVITYCTL;
    std::string extension = GLIMMERPANE;
    std::string input = ISLAND_INPUT;
} programs;

// The light wallpaper of the tests, and how dark a pixel of the island is.
constexpr std::uint32_t wallpaper = 0xd8dee9;
constexpr int screenWidth = 1280, screenHeight = 720;

bool nearBlack(std::uint32_t argb)
{
    return ((argb >> 16) & 0xff) < 40 && ((argb >> 8) & 0xff) < 40 && (argb & 0xff) < 40;
}

// A screenshot, read with cairo.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    static Picture load(const fs::path& png)
    {
        Picture p;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            p.width = cairo_image_surface_get_width(s);
            p.height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    p.pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xffffff);
        }
        cairo_surface_destroy(s);
        return p;
    }

    bool ok() const { return width > 0; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    // The bounding box of the near-black pixels in the top `band` rows:
    // the island on a light wallpaper.
    std::optional<island::Rect> island(int band = 260) const
    {
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < std::min(band, height); ++y)
            for (int x = 0; x < width; ++x)
                if (nearBlack(at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return std::nullopt;
        return island::Rect {double(left), double(top), double(right - left + 1), double(bottom - top + 1)};
    }

    // How many near-black pixels lie in `r`.
    int darkIn(const island::Rect& r) const
    {
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.height) && y < height; ++y)
            for (int x = int(r.x); x < int(r.x + r.width) && x < width; ++x)
                n += nearBlack(at(x, y));
        return n;
    }
};

std::string describe(const std::optional<island::Rect>& r)
{
    if (!r)
        return "nothing dark";
    std::ostringstream out;
    out << r->width << "x" << r->height << " at (" << r->x << ", " << r->y << ")";
    return out.str();
}

std::string state(const std::string& title, const std::string& tint = "orange")
{
    const std::string trail = "3/7";
    return R"({"mode":"build","symbol":"hammer","trail":")" + trail + R"(","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++","url":"quenlark://file/1"}],)"
        R"("tint":")" + tint + R"(","actions":[{"title":"Stop","symbol":"stop.fill","url":"quenlark://stop"}],)"
        R"("url":"quenlark://open"})";
}

// What every test needs: a runtime folder with the store, an opener that
// writes down what it was given, and the island's process.
class IslandDisplay : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"island-display"};
    fs::path runtime = temp / "runtime";
    std::unique_ptr<ActivityStore> store;
    std::unique_ptr<ChildProcess> island;

    void SetUp() override
    {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        temp.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n", true);
        store = std::make_unique<ActivityStore>(runtime / "live-activities");
    }

    void TearDown() override
    {
        if (island && island->running()) {
            island->kill(SIGTERM);
            island->wait(10s);
        }
    }

    std::string show(const std::string& title, double score = 0, const std::string& name = "Quenlark",
        const std::string& tint = "orange")
    {
        return store
            ->request("IslandAttributes", R"({"name":")" + name + R"("})", state(title, tint), std::nullopt, score)
            .id;
    }

    // As the helper ends an activity the application hides.
    void hide(const std::string& id)
    {
        bool done = false;
        boost::asio::co_spawn(mainExecutor(),
            store->end(id, std::nullopt, ActivityUIDismissalPolicy::immediate()),
            [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(test_support::runMainUntil([&] { return done; }));
    }

    void startIsland(std::vector<std::string> environment)
    {
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        environment.push_back("LIVE_ACTIVITIES_OPENER=" + (temp / "opener").string());
        environment.push_back("LIVE_ACTIVITIES_EXTENSION=" + programs.extension);
        island = std::make_unique<ChildProcess>(
            std::vector<std::string> {programs.activityctl, "island"}, ChildOptions {environment});
        ASSERT_TRUE(island->started());
    }

    std::vector<std::string> opened() const
    {
        std::vector<std::string> out;
        std::stringstream lines(test_support::readText(temp / "opener.log"));
        for (std::string line; std::getline(lines, line);)
            out.push_back(line);
        return out;
    }

    std::vector<std::string> journaled(const std::string& event)
    {
        std::vector<std::string> out;
        for (const auto& e : store->journal())
            if (e.event == event)
                out.push_back(e.id.value_or(""));
        return out;
    }

    // The scene the island draws for what the store lists now, computed
    // here as the island computes it: where its targets are.
    island::IslandScene sceneNow()
    {
        island::IslandModel model(island::storeServices(*store, programs.extension));
        model.refresh();
        island::IslandScene scene;
        scene.setItems(model.items());
        return scene;
    }

    static std::optional<island::HitTarget> targetOf(
        const island::IslandScene& scene, double expansion, island::HitKind kind, const std::string& url = "")
    {
        island::SceneView view;
        view.expansion = expansion;
        for (auto& t : scene.hitTargets(view))
            if (t.kind == kind && (url.empty() || t.url == url))
                return t;
        return std::nullopt;
    }
};

// A headless sway of the test's own, with a light wallpaper.
class Sway {
public:
    std::string missing;
    fs::path runtime;
    std::unique_ptr<ChildProcess> sway, input;
    std::string socket;

    ~Sway()
    {
        input.reset();
        if (sway && sway->running()) {
            sway->kill(SIGTERM);
            sway->wait(10s);
        }
    }

    bool start(const test_support::TemporaryFolder& temp, const fs::path& runtimeFolder,
        std::uint32_t background = wallpaper)
    {
        for (const char* p : {"sway", "swaybg", "grim"})
            if (!programOnPath(p))
                missing += std::string(missing.empty() ? "" : ", ") + p;
        if (!missing.empty())
            return false;
        runtime = runtimeFolder;
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", background);
        const fs::path config = temp.write("sway.conf",
            "xwayland disable\n"
            "default_border none\n"
            "output HEADLESS-1 resolution " +
                std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + " bg " + colour +
                " solid_color\n");
        sway = std::make_unique<ChildProcess>(std::vector<std::string> {*programOnPath("sway"), "-c", config.string()},
            ChildOptions {{"XDG_RUNTIME_DIR=" + runtime.string(), "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY="}});
        const bool up = eventually(
            [&] {
                for (auto& entry : fs::directory_iterator(runtime))
                    if (auto name = entry.path().filename().string();
                        name.starts_with("wayland-") && !name.ends_with(".lock"))
                        socket = name;
                return !socket.empty() || !sway->running();
            },
            20s);
        if (!up || socket.empty())
            return false;
        // The pointer and keyboard exist before the island connects: a
        // client that sees the seat gain a pointer binds it a moment later,
        // and would miss a click made meanwhile.
        ChildOptions options {environment()};
        options.interactive = true;
        input = std::make_unique<ChildProcess>(std::vector<std::string> {programs.input}, options);
        if (input->readLine(20s) != "ready" || !park())
            return false;
        // The wallpaper painted: the screen is ready to be looked at.
        return eventually(
            [&] {
                auto shot = screenshot();
                return shot.ok() && shot.at(2, 2) == background;
            },
            20s);
    }

    std::vector<std::string> environment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket, "GDK_BACKEND=wayland",
            "DISPLAY="};
    }

    Picture screenshot() const
    {
        const fs::path file = runtime / "shot.png";
        auto outcome = ChildProcess::run({*programOnPath("grim"), file.string()}, {environment()}, 20s);
        if (outcome.status != 0)
            return {};
        return Picture::load(file);
    }

    // Moves the virtual pointer to (x, y) on the screen and clicks there,
    // then moves it to the far corner.
    bool clickAt(double x, double y)
    {
        const std::string move = "move " + std::to_string(int(std::lround(x))) + " " +
            std::to_string(int(std::lround(y))) + " " + std::to_string(screenWidth) + " " +
            std::to_string(screenHeight) + "\n";
        return input->send(move) && input->readLine(20s) == "ok" && input->send("click\n") &&
            input->readLine(20s) == "ok" && park();
    }

    // The pointer out of the way, in the far corner: the cursor is drawn in
    // the screenshots, dark.
    bool park()
    {
        const std::string away = "move " + std::to_string(screenWidth - 4) + " " + std::to_string(screenHeight - 4) +
            " " + std::to_string(screenWidth) + " " + std::to_string(screenHeight) + "\n";
        return input->send(away) && input->readLine(20s) == "ok";
    }

    // Presses a key of the virtual keyboard: tab, shift-tab, enter, space, escape.
    bool press(const std::string& key) { return input->send("key " + key + "\n") && input->readLine(20s) == "ok"; }
};

class IslandOnSway : public IslandDisplay {
protected:
    Sway sway;

    void SetUp() override
    {
        IslandDisplay::SetUp();
        if (!sway.start(temp, runtime)) {
            if (!sway.missing.empty())
                GTEST_SKIP() << "not installed: " << sway.missing;
            FAIL() << "sway did not start: " << (sway.sway ? sway.sway->standardError() : "");
        }
    }

    // Waits until the screen's island satisfies `holds`; the last look.
    std::optional<island::Rect> awaitIsland(
        const std::function<bool(const std::optional<island::Rect>&)>& holds, std::chrono::milliseconds limit = 20s)
    {
        // Holding on two looks in a row, the same: not a frame of the
        // growing or shrinking in passing.
        std::optional<island::Rect> seen, before;
        eventually(
            [&] {
                before = std::exchange(seen, sway.screenshot().island());
                return holds(seen) && seen == before;
            },
            limit);
        return seen;
    }

    std::string errors() const { return island ? " (island: " + island->standardError() + ")" : ""; }
};

// The expanded island is much taller than the capsule and nearly as tall as
// the scene says (its tinted rim is not dark).
auto expandedLike(const island::Rect& expanded)
{
    return [expanded](const std::optional<island::Rect>& r) { return r && r->height >= expanded.height - 8; };
}

// What closes the island at once must be told from what closes it after 8 s
// without the pointer.
constexpr std::chrono::milliseconds beforeIdleClose = 6s;

bool centredAtTop(const std::optional<island::Rect>& r)
{
    return r && std::fabs(r->x + r->width / 2 - screenWidth / 2.0) <= 2 && r->y <= 12;
}

TEST_F(IslandOnSway, TheCapsuleSitsAtTheTopCentreAndAClickOpensItsActions)
{
    const std::string id = show("Building Quenlark");
    const island::IslandScene scene = sceneNow();
    const island::Rect compact = scene.islandBounds(0), expanded = scene.islandBounds(1);
    ASSERT_GT(expanded.height, compact.height + 10);
    const auto isExpanded = expandedLike(expanded);
    startIsland(sway.environment());

    // A first showing opens the island by itself for a moment, then it
    // settles to the capsule.
    auto seen = awaitIsland([&](auto& r) { return r && r->height > compact.height + 10; });
    EXPECT_TRUE(centredAtTop(seen)) << describe(seen) << errors();
    seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; });
    ASSERT_TRUE(centredAtTop(seen)) << describe(seen) << errors();
    // The rim is the tint, not black: the dark part is a little narrower.
    EXPECT_NEAR(seen->width, compact.width, 6) << describe(seen);

    // Where the canvas lies on the screen, from where its capsule is.
    const double left = seen->x - compact.x, top = seen->y - compact.y;
    ASSERT_TRUE(sway.clickAt(seen->x + seen->width / 2, seen->y + seen->height / 2));
    seen = awaitIsland([&](auto& r) { return r && isExpanded(r); });
    ASSERT_TRUE(seen && isExpanded(seen)) << describe(seen) << errors();

    auto stop = targetOf(scene, 1, island::HitKind::link, "quenlark://stop");
    ASSERT_TRUE(stop) << "the expanded island offers the Stop action";
    ASSERT_TRUE(sway.clickAt(left + stop->rect.x + stop->rect.width / 2, top + stop->rect.y + stop->rect.height / 2));
    ASSERT_TRUE(eventually([&] { return !opened().empty(); }, 20s)) << errors();
    EXPECT_EQ(opened(), std::vector<std::string> {"quenlark://stop"});
    EXPECT_TRUE(eventually([&] { return journaled("open") == std::vector<std::string> {id}; }, 20s));
    // Once it has acted, the island closes.
    seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; });
    EXPECT_TRUE(seen && seen->height <= compact.height + 2) << describe(seen);
}

TEST_F(IslandOnSway, ASecondActivityAddsTheMinimalCircleAndHidingEachTakesItAway)
{
    const std::string first = show("Building Quenlark", 1);
    startIsland(sway.environment());
    // Past the first showing: the capsule alone.
    const island::Rect compactAlone = sceneNow().islandBounds(0);
    auto seen = awaitIsland([&](auto& r) { return r && r->height <= compactAlone.height + 2; });
    ASSERT_TRUE(centredAtTop(seen)) << describe(seen) << errors();
    const double capsuleRight = seen->x + seen->width;

    const std::string second = show("Testing Quenlark", 0, "Ferncastle");
    const island::IslandScene two = sceneNow();
    ASSERT_TRUE(two.secondary());
    // Its own first showing opens the island again; then the circle stands
    // beside the capsule, which stays where it was.
    seen = awaitIsland([&](auto& r) { return r && r->height <= compactAlone.height + 2 && r->x + r->width > capsuleRight + 5; });
    ASSERT_TRUE(seen && seen->x + seen->width > capsuleRight + 5) << describe(seen) << errors();
    const auto minimal = targetOf(two, 0, island::HitKind::minimal);
    ASSERT_TRUE(minimal);

    hide(second);
    seen = awaitIsland([&](auto& r) { return r && r->x + r->width <= capsuleRight + 1; });
    EXPECT_TRUE(seen && seen->x + seen->width <= capsuleRight + 1) << describe(seen) << errors();

    // Nothing listed: no window at all, not an empty capsule.
    hide(first);
    seen = awaitIsland([&](auto& r) { return !r; });
    EXPECT_FALSE(seen) << describe(seen) << errors();
    // Still following the store, and still ending cleanly with nothing shown.
    ASSERT_TRUE(island->running()) << errors();
    island->kill(SIGTERM);
    EXPECT_EQ(island->wait(20s), 0) << errors();
}

TEST_F(IslandOnSway, AClickOnTheCircleOpensItsActivity)
{
    show("Building Quenlark", 1); // orange
    show("Syncing photos", 0, "Ferncastle", "green");
    const island::IslandScene scene = sceneNow();
    const island::Rect compact = scene.islandBounds(0);
    const auto minimal = targetOf(scene, 0, island::HitKind::minimal);
    ASSERT_TRUE(minimal);
    startIsland(sway.environment());
    auto seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; });
    ASSERT_TRUE(seen && seen->height <= compact.height + 2) << describe(seen) << errors();

    const double left = seen->x - compact.x, top = seen->y - compact.y;
    ASSERT_TRUE(sway.clickAt(left + minimal->rect.x + minimal->rect.width / 2, top + minimal->rect.y + minimal->rect.height / 2));
    const auto isExpanded = expandedLike(scene.islandBounds(1));
    seen = awaitIsland(isExpanded);
    ASSERT_TRUE(isExpanded(seen)) << describe(seen) << errors();
    // The open island is the circle's activity: its rim, just above the
    // black, is that activity's green, not the first one's orange.
    const Picture shot = sway.screenshot();
    bool green = false;
    for (int y = std::max(0, int(seen->y) - 3); y < int(seen->y); ++y) {
        const std::uint32_t rim = shot.at(int(seen->x + seen->width / 2), y);
        green = green || ((rim >> 8) & 0xff) > ((rim >> 16) & 0xff) + 40;
    }
    EXPECT_TRUE(green) << "the rim above " << describe(seen) << " is not green";
}

TEST_F(IslandOnSway, AClickOutsideEscapeAndTimeCloseTheOpenIsland)
{
    show("Building Quenlark");
    const island::IslandScene scene = sceneNow();
    const island::Rect compact = scene.islandBounds(0);
    const auto isExpanded = expandedLike(scene.islandBounds(1));
    auto isCompact = [&](const std::optional<island::Rect>& r) { return r && r->height <= compact.height + 2; };
    startIsland(sway.environment());
    auto seen = awaitIsland(isCompact);
    ASSERT_TRUE(isCompact(seen)) << describe(seen) << errors();
    const double x = seen->x + seen->width / 2, y = seen->y + seen->height / 2;

    ASSERT_TRUE(sway.clickAt(x, y));
    ASSERT_TRUE(isExpanded(awaitIsland(isExpanded))) << errors();
    ASSERT_TRUE(sway.clickAt(200, 500)); // on the wallpaper
    // Well before the 8 s without the pointer would close it anyway.
    seen = awaitIsland(isCompact, beforeIdleClose);
    EXPECT_TRUE(isCompact(seen)) << "a click outside: " << describe(seen) << errors();

    ASSERT_TRUE(sway.clickAt(x, y));
    ASSERT_TRUE(isExpanded(awaitIsland(isExpanded))) << errors();
    ASSERT_TRUE(sway.press("escape"));
    seen = awaitIsland(isCompact, beforeIdleClose);
    EXPECT_TRUE(isCompact(seen)) << "Escape: " << describe(seen) << errors();

    // Left alone, the pointer elsewhere (though over the window that covers
    // the screen while the island is open), it closes after a while.
    ASSERT_TRUE(sway.clickAt(x, y));
    ASSERT_TRUE(isExpanded(awaitIsland(isExpanded))) << errors();
    seen = awaitIsland(isCompact);
    EXPECT_TRUE(isCompact(seen)) << "left alone: " << describe(seen) << errors();
}

TEST_F(IslandOnSway, TheKeyboardReachesAnActionAndEnterOpensIt)
{
    const std::string id = show("Building Quenlark");
    const island::IslandScene scene = sceneNow();
    const island::Rect compact = scene.islandBounds(0);
    const auto isExpanded = expandedLike(scene.islandBounds(1));
    auto isCompact = [&](const std::optional<island::Rect>& r) { return r && r->height <= compact.height + 2; };
    island::SceneView open;
    open.expansion = 1;
    const auto targets = scene.hitTargets(open);
    const auto stop = std::find_if(targets.begin(), targets.end(), [](auto& t) { return t.url == "quenlark://stop"; });
    ASSERT_NE(stop, targets.end());
    startIsland(sway.environment());
    auto seen = awaitIsland(isCompact);
    ASSERT_TRUE(isCompact(seen)) << describe(seen) << errors();

    // A click gives the island the keyboard; then keys alone.
    ASSERT_TRUE(sway.clickAt(seen->x + seen->width / 2, seen->y + seen->height / 2));
    ASSERT_TRUE(isExpanded(awaitIsland(isExpanded))) << errors();
    // Round the whole ring and back, then on to the Stop action.
    for (std::size_t i = 0; i < targets.size(); ++i)
        ASSERT_TRUE(sway.press("tab"));
    for (std::size_t i = 0; i < targets.size(); ++i)
        ASSERT_TRUE(sway.press("shift-tab"));
    for (auto t = targets.begin(); t <= stop; ++t)
        ASSERT_TRUE(sway.press("tab"));
    ASSERT_TRUE(sway.press("enter"));
    ASSERT_TRUE(eventually([&] { return !opened().empty(); }, 20s)) << errors();
    EXPECT_EQ(opened(), std::vector<std::string> {"quenlark://stop"});
    EXPECT_TRUE(eventually([&] { return journaled("open") == std::vector<std::string> {id}; }, 20s));
}

// Every look between a click on the capsule and the settled expanded
// island, with the desktop's animations off: the sizes seen on the way.
// (With them on, the same looks catch several frames of the growing.)
class IslandAnimations : public IslandOnSway {
protected:
    std::vector<island::Rect> growingWithoutAnimations(const island::IslandScene& scene)
    {
        // The desktop's setting, where GTK reads it on Wayland.
        temp.write("config/glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\nenable-animations=false\n");
        const island::Rect compact = scene.islandBounds(0);
        auto environment = sway.environment();
        environment.push_back("GSETTINGS_BACKEND=keyfile");
        environment.push_back("XDG_CONFIG_HOME=" + (temp / "config").string());
        startIsland(environment);
        auto seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; });
        EXPECT_TRUE(seen) << errors();
        std::vector<island::Rect> sizes;
        if (!seen || !sway.clickAt(seen->x + seen->width / 2, seen->y + seen->height / 2))
            return sizes;
        const auto isExpanded = expandedLike(scene.islandBounds(1));
        eventually(
            [&] {
                auto now = sway.screenshot().island();
                if (now)
                    sizes.push_back(*now);
                return isExpanded(now);
            },
            20s);
        return sizes;
    }
};

TEST_F(IslandAnimations, WithAnimationsOffTheIslandOpensWithoutAFrameBetween)
{
    show("Building Quenlark");
    const island::IslandScene scene = sceneNow();
    const double compact = scene.islandBounds(0).height, expanded = scene.islandBounds(1).height;
    const auto sizes = growingWithoutAnimations(scene);
    ASSERT_FALSE(sizes.empty()) << errors();
    for (const auto& r : sizes)
        EXPECT_TRUE(r.height <= compact + 2 || r.height >= expanded - 8) << "a frame of the growing: " << describe(r);
}

TEST_F(IslandOnSway, SigtermEndsItWithStatusZeroAndTakesTheWindowAway)
{
    show("Building Quenlark");
    startIsland(sway.environment());
    auto seen = awaitIsland([&](auto& r) { return r.has_value(); });
    ASSERT_TRUE(seen) << errors();
    island->kill(SIGTERM);
    EXPECT_EQ(island->wait(20s), 0) << errors();
    seen = awaitIsland([&](auto& r) { return !r; });
    EXPECT_FALSE(seen) << describe(seen);
}

TEST_F(IslandDisplay, WithoutADisplayItSaysWhatIsMissingAndExitsOne)
{
    show("Building Quenlark");
    auto outcome = ChildProcess::run({programs.activityctl, "island"},
        {{"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=wayland-none", "DISPLAY=", "GDK_BACKEND="}}, 30s);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("no display"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("activityctl notify"), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST_F(IslandDisplay, BadInputIsRefusedBeforeAnyDisplayIsTried)
{
    show("Building Quenlark");
    const std::vector<std::vector<std::string>> cases {
        {"island", "extra"},
        {"island", "--expanded"},
        {"island", "--scale", "2"},
        {"island", "--snapshot", (temp / "x.png").string(), "--scale", "9"},
        {"island", "--snapshot", (temp / "x.png").string(), "--scale", "two"},
    };
    for (auto arguments : cases) {
        arguments.insert(arguments.begin(), programs.activityctl);
        auto outcome = ChildProcess::run(arguments, {{"XDG_RUNTIME_DIR=" + runtime.string()}}, 30s);
        EXPECT_EQ(outcome.status, 2) << arguments.back() << ": " << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_FALSE(fs::exists(temp / "x.png"));
    }
}

// Xvfb: the popup at the top centre, clicked with xdotool.
class IslandOnX11 : public IslandDisplay {
protected:
    std::unique_ptr<ChildProcess> x;
    std::string display;

    void SetUp() override
    {
        IslandDisplay::SetUp();
        std::string missing;
        for (const char* p : {"Xvfb", "xdotool", "import"})
            if (!programOnPath(p))
                missing += std::string(missing.empty() ? "" : ", ") + p;
        if (!missing.empty())
            GTEST_SKIP() << "not installed: " << missing;
        x = std::make_unique<ChildProcess>(std::vector<std::string> {*programOnPath("Xvfb"), "-displayfd", "1",
            "-screen", "0", std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24", "-nolisten",
            "tcp", "-wr"}); // a white root window for a wallpaper
        auto number = x->readLine(20s);
        ASSERT_TRUE(number) << x->standardError();
        display = ":" + *number;
    }

    void TearDown() override
    {
        IslandDisplay::TearDown();
        if (x && x->running()) {
            x->kill(SIGTERM);
            x->wait(10s);
        }
    }

    std::vector<std::string> environment() const
    {
        return {"DISPLAY=" + display, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"};
    }

    Picture screenshot() const
    {
        const fs::path file = temp / "shot.png";
        auto outcome = ChildProcess::run({*programOnPath("import"), "-window", "root", file.string()}, {environment()}, 30s);
        return outcome.status == 0 ? Picture::load(file) : Picture {};
    }

    std::optional<island::Rect> awaitIsland(
        const std::function<bool(const std::optional<island::Rect>&)>& holds, std::chrono::milliseconds limit = 20s)
    {
        // Holding on two looks in a row, the same: not a frame of the
        // growing or shrinking in passing.
        std::optional<island::Rect> seen, before;
        eventually(
            [&] {
                before = std::exchange(seen, screenshot().island());
                return holds(seen) && seen == before;
            },
            limit);
        return seen;
    }
};

TEST_F(IslandOnX11, ThePopupSitsAtTheTopCentreAndAClickOpensIt)
{
    show("Building Quenlark");
    const island::IslandScene scene = sceneNow();
    const island::Rect compact = scene.islandBounds(0), expanded = scene.islandBounds(1);
    const auto isExpanded = expandedLike(expanded);
    startIsland(environment());
    auto seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; });
    ASSERT_TRUE(centredAtTop(seen)) << describe(seen) << " (island: " << island->standardError() << ")";

    // What a window manager reads: a dock above the others on every
    // desktop, with no taskbar or pager entry and no decorations.
    if (auto xprop = programOnPath("xprop")) {
        auto found = ChildProcess::run({*programOnPath("xdotool"), "search", "--name", "Activity island"}, {environment()}, 20s);
        ASSERT_EQ(found.status, 0) << found.err;
        const std::string id = found.out.substr(0, found.out.find('\n'));
        auto props = ChildProcess::run(
            {*xprop, "-id", id, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_MOTIF_WM_HINTS"}, {environment()}, 20s);
        for (const char* expected : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                 "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_MOTIF_WM_HINTS) = 0x2, 0x0"})
            EXPECT_NE(props.out.find(expected), std::string::npos) << expected << " in " << props.out;
    }

    const std::string x = std::to_string(int(seen->x + seen->width / 2)), y = std::to_string(int(seen->y + seen->height / 2));
    auto clicked = ChildProcess::run({*programOnPath("xdotool"), "mousemove", x, y, "click", "1"}, {environment()}, 20s);
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    seen = awaitIsland([&](auto& r) { return r && isExpanded(r); });
    EXPECT_TRUE(seen && isExpanded(seen)) << describe(seen);
    // A click outside, which the open island's grab brings to it, closes it.
    clicked = ChildProcess::run({*programOnPath("xdotool"), "mousemove", "200", "500", "click", "1"}, {environment()}, 20s);
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    seen = awaitIsland([&](auto& r) { return r && r->height <= compact.height + 2; }, beforeIdleClose);
    EXPECT_TRUE(seen && seen->height <= compact.height + 2) << describe(seen);

    island->kill(SIGTERM);
    EXPECT_EQ(island->wait(20s), 0);
    seen = awaitIsland([&](auto& r) { return !r; });
    EXPECT_FALSE(seen) << describe(seen);
}

} // namespace

int main(int argc, char** argv)
{
    if (test_support::shouldRunAsTestUser(argc, argv))
        return test_support::runAsTestUser(argc, argv,
            {{"ISLAND_ACTIVITYCTL", ACTIVITYCTL}, {"ISLAND_EXTENSION", GLIMMERPANE}, {"ISLAND_INPUT", ISLAND_INPUT}});
    if (const char* p = std::getenv("ISLAND_ACTIVITYCTL"))
        programs.activityctl = p;
    if (const char* p = std::getenv("ISLAND_EXTENSION"))
        programs.extension = p;
    if (const char* p = std::getenv("ISLAND_INPUT"))
        programs.input = p;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
