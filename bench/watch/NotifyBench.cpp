// `activityctl notify` end to end: from rename() of a new state over the
// state file that tidewatch follows to the notification daemon receiving
// the Notify call that shows it, against the floor of the same rename seen
// by a bare inotify watch; and the bridge's CPU time while nothing changes.
//
// This program is the notification daemon (it owns org.freedesktop.Notifications
// on a private session bus of its own), so the moment a call arrives is
// read on the same clock as the rename.
//
// Then against daemons that misbehave (the tests' fake daemon, on buses of
// its own): how often the bridge calls one that answers every Notify with
// id 0, against one that answers properly; how long `notify` takes to
// stop beside one that never answers CloseNotification, against one that
// does; and how many openers a flood of ActionInvoked signals starts.
//
//   bench_notify [--short | --full] [--changes N] [--idle SECONDS]

#include "ActivityKit/ActivityStore.h"
#include "bench/Figures.h"
#include "bench/RenameFloor.h"
#include "tests/Platform/Notifications/FakeNotificationDaemon.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildProcess.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Daemon {
    std::uint32_t nextId = 1;
    std::string lastSummary;
    Clock::time_point lastAt;
    int notifies = 0;
};
Daemon daemonState;

int onNotify(sd_bus_message* m, void*, sd_bus_error*)
{
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) >= 0 && summary) {
        daemonState.lastAt = Clock::now();
        daemonState.lastSummary = summary;
        ++daemonState.notifies;
    }
    return sd_bus_reply_method_return(m, "u", replaces ? replaces : daemonState.nextId++);
}

int onCapabilities(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "as", 3, "body", "body-markup", "actions");
}

int onClose(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "");
}

int onInformation(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "ssss", "bench", "tidewatch", "1", "1.2");
}

const sd_bus_vtable daemonVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", onInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_VTABLE_END,
};

// The state file's "state" alone, as the store holds it.
std::string contentState(const std::string& title)
{
    return R"({"mode":"build","symbol":"hammer","trail":"3/7","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++"}],"tint":"orange","actions":[{"title":"Stop","symbol":"stop.fill","url":"quenlark://stop"}],"url":"quenlark://open"})";
}

std::string showing(const std::string& title)
{
    return R"({"show":true,"state":{"mode":"build","symbol":"hammer","trail":"3/7","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++"}],"tint":"orange","actions":[{"title":"Stop","symbol":"stop.fill","url":"quenlark://stop"}],"url":"quenlark://open"}})";
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& overrides, int outFd = -1)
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
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        // The bus daemon's notes (an fd limit it may not raise) are no figures.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Answers the bus until the daemon has been shown `summary`, or the bound.
bool serveUntilShown(sd_bus* bus, const std::string& summary, std::chrono::seconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (daemonState.lastSummary != summary) {
        if (Clock::now() > deadline)
            return false;
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return false;
        if (r == 0)
            sd_bus_wait(bus, 100'000);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int changes = 200;
    int idleSeconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            changes = 1000;
            idleSeconds = 60;
        } else if (a == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::string busProgram = test_support::programOnPath("dbus-daemon").value_or("");
    if (busProgram.empty()) {
        std::printf("bench_notify: skipped, dbus-daemon is not installed\n");
        return 0;
    }

    // The store where users have it: a tmpfs runtime folder.
    std::string pattern = "/dev/shm/bench-notify-XXXXXX";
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
            std::fprintf(stderr, "bench_notify: %s\n", why);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
        fs::remove_all(root);
        return status;
    };

    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0)
        return finish(1, "no pipe");
    const pid_t busDaemon =
        spawn({busProgram, "--session", "--nofork", "--print-address=1"}, {}, addressPipe[1]);
    ::close(addressPipe[1]);
    if (busDaemon < 0)
        return finish(1, "cannot start dbus-daemon");
    children.push_back(busDaemon);
    std::string address;
    for (char c; ::read(addressPipe[0], &c, 1) == 1 && c != '\n';)
        address += c;
    if (address.empty())
        return finish(1, "dbus-daemon printed no address");

    sd_bus* made = nullptr;
    const int r = sd_bus_new(&made);
    test_support::SdBusPtr owned(made);
    sd_bus* bus = owned.get();
    if (r < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return finish(1, "cannot connect to the private bus");
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", daemonVtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0)
        return finish(1, "cannot own org.freedesktop.Notifications");

    const std::vector<std::string> env {
        "XDG_RUNTIME_DIR=" + runtime.string(), "DBUS_SESSION_BUS_ADDRESS=" + address};
    const pid_t notify = spawn({ACTIVITYCTL_BIN, "notify"}, env);
    if (notify < 0)
        return finish(1, "cannot start activityctl notify");
    children.push_back(notify);
    writeFile(state, showing("warm"));
    const pid_t helper = spawn({TIDEWATCH_BIN, "--state", state.string()}, env);
    if (helper < 0)
        return finish(1, "cannot start tidewatch");
    children.push_back(helper);
    if (!serveUntilShown(bus, "warm", std::chrono::seconds(30)))
        return finish(1, "the first state was not shown within 30 s");

    RenameFloor renames(work);
    if (!renames.ok())
        return finish(1, "no inotify watch");

    std::vector<double> floorMs, endToEndMs;
    for (int i = 0; i < changes; ++i) {
        const std::string title = "change " + std::to_string(i);
        const auto t = renames.replace(state, showing(title));
        if (!serveUntilShown(bus, title, std::chrono::seconds(10)))
            return finish(1, "a change did not reach the daemon within 10 s");
        // Past the store's spacing of one activity's writes: one change at
        // a time, not a burst.
        spinFor(platform::ActivityStore::updateSpacing + std::chrono::milliseconds(1));
        floorMs.push_back(std::chrono::duration<double, std::milli>(t.seen - t.renamed).count());
        endToEndMs.push_back(
            std::chrono::duration<double, std::milli>(daemonState.lastAt - t.renamed).count());
    }

    const auto e2e = figures(endToEndMs), floor = figures(floorMs);
    std::printf("notify, %d renames, rename -> Notify at the daemon: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        changes, e2e.p50, e2e.p99, e2e.max);
    std::printf(
        "floor, the same renames seen by a bare inotify watcher: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        floor.p50, floor.p99, floor.max);
    std::printf(
        "goal: rename -> daemon p50 within 50 ms: %.3f ms (%.2f of the goal, %.0fx the inotify floor): %s\n",
        e2e.p50, e2e.p50 / 50.0, floor.p50 > 0 ? e2e.p50 / floor.p50 : 0.0, e2e.p50 <= 50.0 ? "ok" : "short");

    // Idle: the state stays; the bridge should not run at all.
    const int notifiesBefore = daemonState.notifies;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = cpuMilliseconds(notify);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double used = cpuMilliseconds(notify) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    sd_bus_process(bus, nullptr);
    // No measurable CPU: under a millisecond over the stretch, the
    // scheduler's own accounting granularity for a process that wakes not at all.
    std::printf("goal: an idle bridge uses no measurable CPU: %.0f s, CPU %.3f ms (%.5f %% of a core), %d "
                "calls: %s\n",
        seconds, used, 100.0 * used / (seconds * 1000.0), daemonState.notifies - notifiesBefore,
        used < 1.0 && daemonState.notifies == notifiesBefore ? "ok" : "short");

    owned.reset();
    ::kill(notify, SIGTERM);
    ::waitpid(notify, nullptr, 0);
    children.erase(std::find(children.begin(), children.end(), notify));

    // ---- daemons that misbehave ----------------------------------------
    using test_support::FakeNotificationDaemon;
    using Answer = FakeNotificationDaemon::Answer;
    struct Run {
        pid_t bus = -1, notify = -1;
        std::unique_ptr<FakeNotificationDaemon> daemon;
        fs::path runtime;
    };
    int runs = 0;
    // A bus, the fake daemon on it, `shown` activities in a store of their
    // own and `notify` mirroring them; none when something did not start.
    auto startRun = [&](Answer notifies, Answer closes, int shown,
                        const std::string& opener = "/bin/true") -> std::optional<Run> {
        Run run;
        run.runtime = root / ("misbehaving-" + std::to_string(++runs));
        fs::create_directories(run.runtime);
        ::chmod(run.runtime.c_str(), 0700);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return std::nullopt;
        run.bus = spawn({busProgram, "--session", "--nofork", "--print-address=1"}, {}, pipeFds[1]);
        ::close(pipeFds[1]);
        std::string runAddress;
        for (char c; ::read(pipeFds[0], &c, 1) == 1 && c != '\n';)
            runAddress += c;
        ::close(pipeFds[0]);
        if (run.bus < 0 || runAddress.empty())
            return std::nullopt;
        children.push_back(run.bus);
        run.daemon = std::make_unique<FakeNotificationDaemon>(runAddress);
        if (!run.daemon->ok())
            return std::nullopt;
        run.daemon->answerNotify({}, notifies);
        run.daemon->answerClose(closes);
        platform::ActivityStore runStore(run.runtime / "live-activities");
        for (int i = 0; i < shown; ++i)
            runStore.request("IslandAttributes", R"({"name":"Quenlark"})", contentState("activity " + std::to_string(i)),
                std::nullopt, 0);
        run.notify = spawn({ACTIVITYCTL_BIN, "notify"},
            {"XDG_RUNTIME_DIR=" + run.runtime.string(), "DBUS_SESSION_BUS_ADDRESS=" + runAddress,
                "LIVE_ACTIVITIES_OPENER=" + opener});
        if (run.notify < 0)
            return std::nullopt;
        children.push_back(run.notify);
        // Until every activity has had its first Notify.
        const auto bound = Clock::now() + std::chrono::seconds(30);
        while (run.daemon->count("Notify") < std::size_t(shown))
            if (Clock::now() > bound)
                return std::nullopt;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return run;
    };
    auto endRun = [&](Run& run) {
        for (pid_t pid : {run.notify, run.bus}) {
            if (pid < 0)
                continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            children.erase(std::find(children.begin(), children.end(), pid));
        }
        run.daemon.reset();
    };
    // Seconds from SIGTERM to the exit of the run's notify.
    auto stopSeconds = [&](Run& run) {
        // Every answer has reached the bridge by now in all likelihood; a
        // benchmark can afford the pause a test could not.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        ::kill(run.notify, SIGTERM);
        ::waitpid(run.notify, nullptr, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        children.erase(std::find(children.begin(), children.end(), run.notify));
        run.notify = -1;
        return seconds;
    };

    // Calls a second to a daemon that answers every Notify with id 0.
    const int window = idleSeconds >= 60 ? 30 : 4;
    auto callsPerSecond = [&](Answer notifies) -> std::optional<double> {
        auto run = startRun(notifies, Answer::normally, 1);
        if (!run)
            return std::nullopt;
        const auto before = run->daemon->count("Notify");
        std::this_thread::sleep_for(std::chrono::seconds(window));
        const double rate = double(run->daemon->count("Notify") - before) / window;
        endRun(*run);
        return rate;
    };
    const auto zeroRate = callsPerSecond(Answer::withIdZero);
    const auto properRate = callsPerSecond(Answer::normally);
    if (!zeroRate || !properRate)
        return finish(1, "a misbehaving daemon's run did not start");
    // The pauses double from 1 s: over a window of a few seconds that is
    // under one call a second.
    std::printf("goal: a daemon answering Notify with id 0 is called at most once a second: %.2f calls a "
                "second over %d s (%.2f of the goal; %.2f a second for a daemon that answers): %s\n",
        *zeroRate, window, *zeroRate / 1.0, *properRate, *zeroRate <= 1.0 ? "ok" : "short");

    constexpr int shownAtStop = 5; // as many as the service lists of one type
    auto timedStop = [&](Answer closes) -> std::optional<double> {
        auto run = startRun(Answer::normally, closes, shownAtStop);
        if (!run)
            return std::nullopt;
        const double seconds = stopSeconds(*run);
        endRun(*run);
        return seconds;
    };
    const auto silentStop = timedStop(Answer::never);
    const auto answeredStop = timedStop(Answer::normally);
    if (!silentStop || !answeredStop)
        return finish(1, "a stopping run did not start");
    // One 2 s deadline for every close, then out: 3 s leaves the process
    // its own exit.
    std::printf("goal: %d shown, stopping beside a daemon that never answers CloseNotification within 3 s: "
                "%.3f s (%.2f of the goal; %.3f s beside one that answers): %s\n",
        shownAtStop, *silentStop, *silentStop / 3.0, *answeredStop, *silentStop <= 3.0 ? "ok" : "short");

    // A flood of ActionInvoked for one notification: the openers started.
    constexpr int flood = 2000;
    const fs::path opener = root / "opener", opened = root / "opened.log";
    writeFile(opener, "#!/bin/sh\necho \"$1\" >> " + opened.string() + "\n");
    ::chmod(opener.c_str(), 0700);
    auto floodRun = startRun(Answer::normally, Answer::normally, 1, opener.string());
    if (!floodRun)
        return finish(1, "the flood's run did not start");
    const auto shownAt = Clock::now() + std::chrono::seconds(10);
    while (!floodRun->daemon->calls("Notify")[0].answered && Clock::now() < shownAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto shownId = floodRun->daemon->calls("Notify")[0].answered;
    if (!shownId)
        return finish(1, "the flood's notification was not answered");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the answer reaches the bridge
    const auto floodStart = Clock::now();
    floodRun->daemon->emitActionInvoked(*shownId, "default", flood);
    // The user's dismissal after them: once the store has it, every action
    // before it has been handled.
    floodRun->daemon->emitClosed(*shownId, 2);
    platform::ActivityStore floodStore(floodRun->runtime / "live-activities");
    while (!floodStore.listed().empty())
        if (Clock::now() > floodStart + std::chrono::seconds(30))
            return finish(1, "the flood was not handled within 30 s");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the openers write their lines
    int opens = 0;
    {
        std::ifstream lines(opened);
        for (std::string line; std::getline(lines, line);)
            ++opens;
    }
    endRun(*floodRun);
    // The live page's budget: a burst of 4, then 4 a second.
    const double allowed = 4 + 4 * floodSeconds;
    std::printf("goal: %d ActionInvoked signals in %.3f s start at most the page's budget of openers "
                "(%.1f): %d openers (%.2f of the budget): %s\n",
        flood, floodSeconds, allowed, opens, opens / allowed, opens <= allowed ? "ok" : "short");

    return finish(0, nullptr);
}
