// `activityctl island` on a real compositor (a headless sway, pixman): from
// rename() of a new state over the state file that tidewatch follows to the
// new trail's pixels on screen, read back with grim; the idle island's CPU
// time and wake-ups; and its private memory printed beside a bare GTK program
// that shows one label (no goal: a figure to watch).
//
// The pixels are seen through grim, whose own capture of the same region
// (a round trip to the compositor, which copies at its next frame) is
// measured in the same run and is part of every sighting. The goal is one
// frame (16.7 ms) beyond the store watch's own wake-up for the same rename
// (a watch in this process) and that capture.
//
//   bench_island [--short | --full] [--changes N] [--idle SECONDS]
//
// First, without a display: why the island's GLib and Asio loops meet as
// they do (LoopDesigns.cpp).
//
// sway refuses root: started as root, the benchmark runs itself again as an
// unprivileged user (tests/Platform/Island/Shell/AsTestUser.h).

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/StoreWatch.h"
#include "bench/Figures.h"
#include "bench/RenameFloor.h"
#include "tests/Platform/Island/Shell/AsTestUser.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildProcess.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void compareLoopDesigns(int count); // LoopDesigns.cpp

namespace {

struct Programs {
    std::string activityctl = ACTIVITYCTL_BIN, extension = GLIMMERPANE_BIN, tidewatch = TIDEWATCH_BIN,
                bareLabel = BARE_LABEL_BIN;
} programs;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One goal line: lower is better, met when figure <= limit x reference.
void goal(const std::string& what, double figure, const char* unit, const std::string& reference,
    double referenceValue, double limit, const char* tag = "goal")
{
    const double ratio = referenceValue > 0 ? figure / referenceValue : 0;
    std::printf("%-4s  %-52s %9.3f %-4s ref %-34s %9.3f  %6.2fx (<= %.3gx)  %s\n", tag, what.c_str(), figure,
        unit, reference.c_str(), referenceValue, ratio, limit, ratio <= limit ? "ok" : "short");
}

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& overrides, int outFd = -1,
    bool quiet = true)
{
    std::vector<std::string> env = childEnvironment(overrides);
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A program's whole standard output, waiting for its end without polling.
std::optional<std::string> output(std::vector<std::string> args, const std::vector<std::string>& env)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = spawn(std::move(args), env, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
    std::string geometry() const
    {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
            std::to_string(height);
    }
};

// A screenshot as grim takes it: a PPM image, its pixels after the header.
struct Shot {
    int width = 0, height = 0;
    std::string rgb;
    Clock::time_point started, ended;

    std::uint32_t at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return (std::uint32_t(std::uint8_t(rgb[i])) << 16) | (std::uint32_t(std::uint8_t(rgb[i + 1])) << 8) |
            std::uint8_t(rgb[i + 2]);
    }
};

std::optional<Shot> grim(const std::vector<std::string>& env, const std::optional<Region>& region = std::nullopt)
{
    static const std::string program = test_support::programOnPath("grim").value_or("grim");
    std::vector<std::string> args {program, "-t", "ppm"};
    if (region) {
        args.push_back("-g");
        args.push_back(region->geometry());
    }
    args.push_back("-");
    Shot shot;
    shot.started = Clock::now();
    auto out = output(args, env);
    shot.ended = Clock::now();
    if (!out)
        return std::nullopt;
    // "P6\nW H\n255\n" then the pixels.
    int maxValue = 0, consumed = 0;
    if (std::sscanf(out->c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &maxValue, &consumed) != 3)
        return std::nullopt;
    shot.rgb = out->substr(std::size_t(consumed) + 1);
    if (shot.rgb.size() < std::size_t(shot.width) * std::size_t(shot.height) * 3)
        return std::nullopt;
    return shot;
}

bool nearBlack(std::uint32_t rgb)
{
    return ((rgb >> 16) & 0xff) < 40 && ((rgb >> 8) & 0xff) < 40 && (rgb & 0xff) < 40;
}

// The near-black box in the top rows: the island on the light wallpaper.
std::optional<Region> islandIn(const Shot& shot, int band = 260)
{
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < std::min(band, shot.height); ++y)
        for (int x = 0; x < shot.width; ++x)
            if (nearBlack(shot.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    return Region {left, top, right - left + 1, bottom - top + 1};
}

std::string showing(const std::string& trail)
{
    return R"({"show":true,"state":{"mode":"build","symbol":"hammer","trail":")" + trail +
        R"(","title":"Building Quenlark","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++"}],"tint":"orange",)"
        R"("actions":[{"title":"Stop","symbol":"stop.fill","url":"quenlark://stop"}],"url":"quenlark://open"}})";
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Context switches of one thread: each is a wake-up or a preemption.
long switchesOf(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    return total;
}

long smapsKiB(pid_t pid, std::initializer_list<const char*> fields)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(in, line);)
        for (const char* field : fields)
            if (line.starts_with(field))
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    return total;
}

long privateKiB(pid_t pid)
{
    return smapsKiB(pid, {"Private_Clean:", "Private_Dirty:"});
}

long anonymousKiB(pid_t pid)
{
    return smapsKiB(pid, {"Anonymous:"});
}

} // namespace

int main(int argc, char** argv)
{
    if (test_support::shouldRunAsTestUser(argc, argv))
        return test_support::runAsTestUser(argc, argv,
            {{"BENCH_ACTIVITYCTL", ACTIVITYCTL_BIN}, {"BENCH_EXTENSION", GLIMMERPANE_BIN},
                {"BENCH_TIDEWATCH", TIDEWATCH_BIN}, {"BENCH_BARE_LABEL", BARE_LABEL_BIN}});
    for (auto [name, slot] : {std::pair {"BENCH_ACTIVITYCTL", &programs.activityctl},
             {"BENCH_EXTENSION", &programs.extension}, {"BENCH_TIDEWATCH", &programs.tidewatch},
             {"BENCH_BARE_LABEL", &programs.bareLabel}})
        if (const char* p = std::getenv(name))
            *slot = p;
    int changes = 40;
    int idleSeconds = 5;
    int loopEvents = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            changes = 200;
            idleSeconds = 30;
            loopEvents = 1000;
        } else if (a == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        }
    }
    // Why GLib and Asio meet as they do, without a display.
    compareLoopDesigns(loopEvents);

    for (const char* p : {"sway", "swaybg", "grim"})
        if (!test_support::programOnPath(p)) {
            std::printf("bench_island: skipped, %s is not installed\n", p);
            return 0;
        }
    std::signal(SIGPIPE, SIG_IGN);

    std::string pattern = "/dev/shm/bench-island-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern, runtime = root / "runtime", work = root / "work";
    fs::create_directories(runtime);
    fs::create_directories(work);
    ::chmod(runtime.c_str(), 0700);
    const fs::path state = work / "state.json";

    std::vector<pid_t> children;
    auto finish = [&](int status, const char* why) {
        if (why)
            std::fprintf(stderr, "bench_island: %s\n", why);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
        fs::remove_all(root);
        return status;
    };

    // The compositor: one 1280x720 output at 60 Hz, a light wallpaper.
    writeFile(root / "sway.conf",
        "xwayland disable\ndefault_border none\noutput HEADLESS-1 resolution 1280x720@60Hz bg #d8dee9 solid_color\n");
    const pid_t sway = spawn({test_support::programOnPath("sway").value(), "-c", (root / "sway.conf").string()},
        {"XDG_RUNTIME_DIR=" + runtime.string(), "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
            "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY="});
    if (sway < 0)
        return finish(1, "cannot start sway");
    children.push_back(sway);
    std::string socket;
    for (const auto giveUp = Clock::now() + std::chrono::seconds(20); socket.empty() && Clock::now() < giveUp;) {
        for (auto& entry : fs::directory_iterator(runtime))
            if (auto name = entry.path().filename().string(); name.starts_with("wayland-") && !name.ends_with(".lock"))
                socket = name;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (socket.empty())
        return finish(1, "sway made no Wayland socket within 20 s");
    const std::vector<std::string> env {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket,
        "GDK_BACKEND=wayland", "DISPLAY=", "LIVE_ACTIVITIES_EXTENSION=" + programs.extension};

    writeFile(state, showing("0/1000"));
    const pid_t helper = spawn({programs.tidewatch, "--state", state.string()}, env);
    if (helper < 0)
        return finish(1, "cannot start tidewatch");
    children.push_back(helper);
    const pid_t island = spawn({programs.activityctl, "island"}, env, -1, false);
    if (island < 0)
        return finish(1, "cannot start activityctl island");
    children.push_back(island);

    // Past the first showing's brief opening: the same capsule twice in a
    // row, a second apart.
    std::optional<Region> capsule;
    for (const auto giveUp = Clock::now() + std::chrono::seconds(30); Clock::now() < giveUp;) {
        auto shot = grim(env);
        auto seen = shot ? islandIn(*shot) : std::nullopt;
        if (seen && capsule && seen->height == capsule->height && seen->width == capsule->width && seen->height < 60)
            break;
        capsule = seen;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!capsule || capsule->height >= 60)
        return finish(1, "the island did not settle to its capsule within 30 s");
    const Region region {capsule->x - 2, capsule->y, capsule->width + 4, capsule->height};

    // The reference: grim's own capture of the region, with nothing changing.
    std::vector<double> captureMs;
    for (int i = 0; i < 30; ++i)
        if (auto shot = grim(env, region))
            captureMs.push_back(ms(shot->ended - shot->started));
    if (captureMs.empty())
        return finish(1, "grim captured nothing");

    // The store watch's own wake-up for each rename, in this process.
    boost::asio::io_context watchContext(1);
    std::atomic<std::int64_t> watchWokeAt {0};
    std::atomic<int> watchWakes {0};
    auto made = platform::StoreWatch::make(
        watchContext.get_executor(),
        [&] {
            watchWokeAt = Clock::now().time_since_epoch().count();
            ++watchWakes;
        },
        runtime / "live-activities");
    if (!made)
        return finish(1, "no store watch");
    auto watch = std::move(made).value();
    auto guard = boost::asio::make_work_guard(watchContext);
    std::thread watchThread([&] { watchContext.run(); });
    auto stopWatch = [&] {
        boost::asio::post(watchContext, [&] {
            watch->cancel();
            guard.reset();
        });
        watchThread.join();
    };

    RenameFloor renames(work);
    if (!renames.ok()) {
        stopWatch();
        return finish(1, "no inotify watch");
    }
    std::vector<double> seenMs, watchMs, floorMs;
    auto before = grim(env, region);
    for (int i = 1; i <= changes && before; ++i) {
        const int wakes = watchWakes;
        const auto t = renames.replace(state, showing(std::to_string(i) + "/1000"));
        std::optional<Shot> shot;
        for (const auto giveUp = t.renamed + std::chrono::seconds(5); Clock::now() < giveUp;) {
            shot = grim(env, region);
            if (shot && shot->rgb != before->rgb)
                break;
            shot.reset();
        }
        if (!shot) {
            stopWatch();
            return finish(1, "a change did not reach the screen within 5 s");
        }
        for (const auto giveUp = Clock::now() + std::chrono::seconds(5); watchWakes == wakes && Clock::now() < giveUp;)
            giveWay();
        seenMs.push_back(ms(shot->ended - t.renamed));
        watchMs.push_back(ms(Clock::time_point(Clock::duration(watchWokeAt.load())) - t.renamed));
        floorMs.push_back(ms(t.seen - t.renamed));
        before = shot;
        // Past the store's spacing of one activity's writes: one change at a
        // time, not a burst.
        spinFor(platform::ActivityStore::updateSpacing + std::chrono::milliseconds(1));
    }
    stopWatch();
    if (seenMs.empty())
        return finish(1, "grim captured nothing");

    const auto seen = figures(seenMs), capture = figures(captureMs), woke = figures(watchMs), floor = figures(floorMs);
    std::printf("island on sway (headless, pixman), %zu renames, rename -> new trail seen by grim: p50 %.3f ms, p99 "
                "%.3f ms, max %.3f ms\n",
        seenMs.size(), seen.p50, seen.p99, seen.max);
    std::printf("  grim's capture of the same %dx%d region: p50 %.3f ms, p99 %.3f ms\n", region.width, region.height,
        capture.p50, capture.p99);
    std::printf("  the store watch's wake-up for the same renames: p50 %.3f ms, p99 %.3f ms (a bare inotify "
                "watcher: p50 %.3f ms)\n",
        woke.p50, woke.p99, floor.p50);
    const double frame = 1000.0 / 60;
    goal("rename -> pixels on screen, p50", seen.p50, "ms", "1 frame + watch wake-up + grim", frame + woke.p50 + capture.p50,
        1);

    // Idle: nothing changes; the island should neither run nor wake. It
    // starts once the island has given back the memory its drawing freed,
    // which it does once, 5 s after the last change.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const double cpuBefore = cpuMilliseconds(island);
    const long switchesBefore = switchesOf(island, island);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu = cpuMilliseconds(island) - cpuBefore;
    const long wakes = switchesOf(island, island) - switchesBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("  idle for %.0f s: CPU %.3f ms, the main thread woke %ld times\n", seconds, cpu, wakes);
    goal("idle: CPU in " + std::to_string(idleSeconds) + " s", cpu, "ms", "10 ms in 5 s", 10.0 * idleSeconds / 5, 1);
    // A count against none: met only at zero (a ratio to zero says nothing).
    std::printf("%-4s  %-52s %9ld %-4s ref %-34s %9d  %7s (== 0)  %s\n", "goal", "idle: main-thread wake-ups (timers firing)",
        wakes, "", "none", 0, "", wakes == 0 ? "ok" : "short");

    // Memory beside a bare GTK program showing one label on the same screen.
    // Anonymous memory (heap, stacks) is the island's own; its private
    // file-backed pages (code of libraries only it maps: gtkmm, librsvg for
    // SVG icons) would be shared with every other program mapping them.
    struct Memory {
        long privateKiB = -1, anonymousKiB = -1;
    };
    auto memoryOf = [](pid_t pid) { return Memory {privateKiB(pid), anonymousKiB(pid)}; };
    int readyPipe[2];
    Memory bare;
    if (::pipe2(readyPipe, O_CLOEXEC) == 0) {
        const pid_t barePid = spawn({programs.bareLabel}, env, readyPipe[1]);
        ::close(readyPipe[1]);
        char c = 0;
        if (barePid > 0 && ::read(readyPipe[0], &c, 1) == 1)
            bare = memoryOf(barePid);
        ::close(readyPipe[0]);
        if (barePid > 0) {
            ::kill(barePid, SIGTERM);
            ::waitpid(barePid, nullptr, 0);
        }
    }
    const Memory own = memoryOf(island);
    std::printf("  private memory: the island %ld KiB (anonymous %ld KiB, file-backed %ld KiB); a bare GTK program "
                "showing one label %ld KiB (anonymous %ld KiB, file-backed %ld KiB)\n",
        own.privateKiB, own.anonymousKiB, own.privateKiB - own.anonymousKiB, bare.privateKiB, bare.anonymousKiB,
        bare.privateKiB - bare.anonymousKiB);
    return finish(0, nullptr);
}
