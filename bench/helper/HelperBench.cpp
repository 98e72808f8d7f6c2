// The helper's costs, measured on the real tidewatch with the real store:
//
// - end to end: from rename() of a new state over the state file to the
//   store holding the new content, against the floor of the same rename
//   seen by a bare inotify watcher in this process;
// - idle: resident memory and CPU time of the helper over a stretch of an
//   unchanged state.
//
//   bench_helper [--short | --full] [--changes N] [--idle SECONDS]
//
// --short (the default) idles for 5 s; --full for a minute.

#include "ActivityKit/ActivityStore.h"
#include "bench/Figures.h"
#include "bench/RenameFloor.h"
#include "tests/Support/ChildEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string showing(const std::string& title)
{
    return R"({"show":true,"state":{"mode":"build","symbol":"hammer","trail":"2m","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++"}],"tint":"orange","actions":[{"title":"Open","symbol":"arrow","url":"quenlark://open"}]}})";
}

fs::path tempFolder(const char* stem)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

pid_t spawnHelper(const fs::path& state, const fs::path& runtime)
{
    std::vector<std::string> env = childEnvironment({"XDG_RUNTIME_DIR=" + runtime.string()});
    std::vector<std::string> args {TIDEWATCH_BIN, "--state", state.string()};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Whether the store holds `title` as the content of `id` now.
bool holds(platform::ActivityStore& store, const std::string& id, const std::string& title)
{
    const auto record = store.find(id);
    return record && record->contentState.find("\"title\":\"" + title + "\"") != std::string::npos;
}

long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    int changes = 1000;
    int idleSeconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full")
            idleSeconds = 60;
        else if (a == "--short")
            idleSeconds = 5;
        else if (a == "--changes" && i + 1 < argc)
            changes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc)
            idleSeconds = std::max(1, std::atoi(argv[++i]));
    }

    const fs::path work = tempFolder("bench-helper-work");
    const fs::path runtime = tempFolder("bench-helper-runtime");
    const fs::path state = work / "state.json";
    platform::ActivityStore store(runtime / "live-activities");

    writeFile(state, showing("warm"));
    const pid_t helper = spawnHelper(state, runtime);
    if (helper < 0) {
        std::fprintf(stderr, "bench_helper: cannot start %s\n", TIDEWATCH_BIN);
        return 1;
    }
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "bench_helper: %s\n", why);
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
        fs::remove_all(work);
        fs::remove_all(runtime);
        return 1;
    };

    // Wait for the first activity.
    std::string id;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); id.empty();) {
        if (Clock::now() > deadline)
            return fail("the helper showed nothing within 30 s");
        for (const auto& record : store.activities("IslandAttributes"))
            id = record.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    RenameFloor renames(work);
    if (!renames.ok())
        return fail("no inotify watch");

    std::vector<double> floorMs, endToEndMs;
    for (int i = 0; i < changes; ++i) {
        const std::string title = "change " + std::to_string(i);
        const auto [start, seen] = renames.replace(state, showing(title));
        for (const auto deadline = start + std::chrono::seconds(10); !holds(store, id, title);)
            if (Clock::now() > deadline)
                return fail("a change did not reach the store within 10 s");
        const auto held = Clock::now();
        floorMs.push_back(std::chrono::duration<double, std::milli>(seen - start).count());
        endToEndMs.push_back(std::chrono::duration<double, std::milli>(held - start).count());
    }

    const auto e2e = figures(endToEndMs);
    const auto floor = figures(floorMs);
    std::printf(
        "tidewatch, %d renames, rename -> store holds the content: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        changes, e2e.p50, e2e.p99, e2e.max);
    std::printf(
        "floor, the same renames seen by a bare inotify watcher:   p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        floor.p50, floor.p99, floor.max);

    // Idle: the state stays as it is; only the 2 s timer runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = cpuMilliseconds(helper);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpuAfter = cpuMilliseconds(helper);
    const double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("idle for %.0f s: CPU %.1f ms (%.4f %%), resident %ld KiB\n", seconds, cpuAfter - cpuBefore,
        100.0 * (cpuAfter - cpuBefore) / (seconds * 1000.0), residentKiB(helper));

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    fs::remove_all(work);
    fs::remove_all(runtime);
    return 0;
}
