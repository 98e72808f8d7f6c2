// activityctl watch --format waybar feeding a real waybar on a headless sway
// (wlroots' headless back end, the pixman renderer): the bar is read from
// screenshots (grim). The module's style sheet gives each class a colour of
// its own, so a screenshot says whether waybar took our line (the module
// shows), our class (its colour) and our text (its width), and hid the
// module for an empty text.
//
// sway refuses to run as root, so a test program started as root runs itself
// again as the island tests' unprivileged user, from copies of the programs.

#include "ActivityKit/ActivityStore.h"
#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Platform/Island/Shell/AsTestUser.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace platform;
using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::programOnPath;
namespace fs = std::filesystem;

namespace {

struct Programs {
    std::string activityctl = ACTIVITYCTL;
    std::string extension = GLIMMERPANE;
} programs;

constexpr int screenWidth = 1280, screenHeight = 720, barHeight = 30;
constexpr std::uint32_t wallpaper = 0xd8dee9, barColour = 0xffffff;
constexpr std::uint32_t blue = 0x0000ff, green = 0x00ff00, unstyled = 0xff0000;

// A screenshot in grim's PPM form (P6, 8 bits a channel).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    static Picture load(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, depth = 0;
        in >> magic >> width >> height >> depth;
        in.get();
        Picture p;
        if (magic != "P6" || depth != 255 || width <= 0 || height <= 0)
            return p;
        std::vector<unsigned char> bytes(std::size_t(width) * std::size_t(height) * 3);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
            return p;
        p.width = width;
        p.height = height;
        for (std::size_t i = 0; i < bytes.size(); i += 3)
            p.pixels.push_back(std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
        return p;
    }

    bool ok() const { return width > 0; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    // How wide the run of `colour` is along the bar's middle row.
    int widthOf(std::uint32_t colour) const
    {
        int n = 0;
        for (int x = 0; x < width; ++x)
            n += at(x, barHeight / 2) == colour;
        return n;
    }
};

class WaybarOnSway : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"waybar"};
    fs::path runtime = temp / "runtime";
    std::unique_ptr<ActivityStore> store;
    std::unique_ptr<ChildProcess> sway, waybar;
    std::string socket;

    void SetUp() override
    {
        std::string missing;
        for (const char* p : {"sway", "waybar", "grim"})
            if (!programOnPath(p))
                missing += std::string(missing.empty() ? "" : ", ") + p;
        if (!missing.empty())
            GTEST_SKIP() << "not installed: " << missing;
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        store = std::make_unique<ActivityStore>(runtime / "live-activities");
        ASSERT_TRUE(startSway()) << "sway did not start: " << (sway ? sway->standardError() : "");
    }

    void TearDown() override
    {
        for (auto* child : {&waybar, &sway})
            if (*child && (*child)->running()) {
                (*child)->kill(SIGTERM);
                (*child)->wait(10s);
            }
    }

    bool startSway()
    {
        const fs::path config = temp.write("sway.conf",
            "xwayland disable\n"
            "default_border none\n"
            "output HEADLESS-1 resolution " +
                std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + " bg #d8dee9 solid_color\n");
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
        return up && !socket.empty() &&
            eventually([&] { return screenshot().ok() && screenshot().at(screenWidth / 2, screenHeight / 2) == wallpaper; }, 20s);
    }

    std::vector<std::string> display() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket, "DISPLAY="};
    }

    // A bar of one module, our feed, with a colour for each class of its.
    void startWaybar()
    {
        const fs::path config = temp.write("waybar.json",
            R"({"layer": "top", "position": "top", "height": )" + std::to_string(barHeight) +
                R"(, "modules-left": ["custom/activity"], "modules-center": [], "modules-right": [],
                "custom/activity": {"exec": ")" +
                programs.activityctl + R"( watch --format waybar", "return-type": "json", "format": "{}"}})");
        const fs::path style = temp.write("style.css",
            "* { font-family: sans-serif; font-size: 14px; border: none; border-radius: 0; min-height: 0; }\n"
            "window#waybar { background: #ffffff; }\n"
            "#custom-activity { background: #ff0000; color: #000000; padding: 0 12px; }\n"
            "#custom-activity.blue { background: #0000ff; }\n"
            "#custom-activity.green { background: #00ff00; }\n");
        auto environment = display();
        environment.push_back("LIVE_ACTIVITIES_EXTENSION=" + programs.extension);
        environment.push_back("XDG_CONFIG_HOME=" + (temp / "config").string());
        waybar = std::make_unique<ChildProcess>(
            std::vector<std::string> {*programOnPath("waybar"), "-c", config.string(), "-s", style.string()},
            ChildOptions {environment});
        ASSERT_TRUE(waybar->started());
    }

    Picture screenshot() const
    {
        const fs::path file = runtime / "shot.ppm";
        auto outcome = ChildProcess::run({*programOnPath("grim"), "-t", "ppm", file.string()}, {display()}, 20s);
        if (outcome.status != 0)
            return {};
        return Picture::load(file);
    }

    // Waits for the bar to show what `holds` asks for; the last screenshot.
    Picture awaitBar(const std::function<bool(const Picture&)>& holds)
    {
        Picture shot;
        eventually(
            [&] {
                shot = screenshot();
                return shot.ok() && holds(shot);
            },
            30s);
        return shot;
    }

    std::string describe(const Picture& shot) const
    {
        return "bar at (2, 15): " + std::to_string(shot.ok() ? shot.at(2, barHeight / 2) : 0) +
            ", blue " + std::to_string(shot.widthOf(blue)) + ", green " + std::to_string(shot.widthOf(green)) +
            ", unstyled " + std::to_string(shot.widthOf(unstyled)) + "; waybar: " + waybar->standardError();
    }
};

std::string building(const std::string& trail, const std::string& tint)
{
    return R"({"mode":"build","symbol":"hammer","trail":")" + trail +
        R"(","title":"Building Quenlark","lines":[],"tint":")" + tint + R"(","actions":[]})";
}

TEST_F(WaybarOnSway, TheModuleShowsTheActivityInItsTintAndHidesWithNothingListed)
{
    startWaybar();
    // The bar is up, and the module hidden: nothing is listed.
    auto shot = awaitBar([](const Picture& p) { return p.at(screenWidth / 2, barHeight / 2) == barColour; });
    ASSERT_EQ(shot.at(screenWidth / 2, barHeight / 2), barColour) << describe(shot);
    EXPECT_EQ(shot.widthOf(unstyled) + shot.widthOf(blue) + shot.widthOf(green), 0) << describe(shot);

    const auto a = store->request("IslandAttributes", R"({"name":"Quenlark"})", building("2/5", "blue"), std::nullopt, 0);
    shot = awaitBar([](const Picture& p) { return p.widthOf(blue) > 0; });
    const int narrow = shot.widthOf(blue);
    ASSERT_GT(narrow, 0) << describe(shot);
    EXPECT_EQ(shot.widthOf(unstyled), 0) << describe(shot); // the class came with the line

    // A new tint and a longer text: the module takes both.
    runStep([&] { return store->update(a.id, building("Linking every library", "green"), std::nullopt, 0); });
    shot = awaitBar([](const Picture& p) { return p.widthOf(green) > 0 && p.widthOf(blue) == 0; });
    EXPECT_EQ(shot.widthOf(blue), 0) << describe(shot);
    EXPECT_GT(shot.widthOf(green), narrow + 40) << describe(shot);

    // Hidden by the application: the module goes.
    runStep([&] { return store->end(a.id, std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    shot = awaitBar([](const Picture& p) { return p.widthOf(green) == 0; });
    EXPECT_EQ(shot.widthOf(green) + shot.widthOf(blue) + shot.widthOf(unstyled), 0) << describe(shot);
    EXPECT_EQ(shot.at(screenWidth / 2, barHeight / 2), barColour) << describe(shot);
}

} // namespace

int main(int argc, char** argv)
{
    if (test_support::shouldRunAsTestUser())
        return test_support::runAsTestUser(
            argc, argv, {{"WAYBAR_TEST_ACTIVITYCTL", ACTIVITYCTL}, {"WAYBAR_TEST_EXTENSION", GLIMMERPANE}});
    if (const char* p = std::getenv("WAYBAR_TEST_ACTIVITYCTL"))
        programs.activityctl = p;
    if (const char* p = std::getenv("WAYBAR_TEST_EXTENSION"))
        programs.extension = p;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
