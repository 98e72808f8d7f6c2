// The helper's costs, measured on the real tidewatch with the real store,
// each against a reference measured in the same run:
//
// - rename -> store: from rename() of a new state over the state file to the
//   store holding the new content, against the floor of the same rename
//   seen by a bare inotify watcher in this process; with the store on a
//   tmpfs (where users have it) and on a disk file system;
// - a burst (a rename every millisecond): how many store writes for how
//   many distinct states, and how late the last state lands;
// - on a disk file system, the application's own write, fsync and rename
//   while the helper follows, against the same while the helper is stopped;
// - idle: threads, wake-ups and private memory of the helper over a stretch
//   of an unchanged state, against a bare program that links the same
//   libraries; then changes as far apart as an application's usually are,
//   each after the helper has settled.
//
//   bench_helper [--short | --full] [--changes N] [--idle SECONDS]
//
// Each goal is one line: the figure, the reference, the ratio, `ok` or `short`.

#include "ActivityKit/ActivityStore.h"
#include "bench/Figures.h"
#include "bench/RenameFloor.h"
#include "tests/Support/ChildEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string showing(const std::string& title)
{
    return R"({"show":true,"state":{"mode":"build","symbol":"hammer","trail":"2m","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++"}],"tint":"orange","actions":[{"title":"Open","symbol":"arrow","url":"quenlark://open"}]}})";
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One goal line: lower is better, met when figure <= limit x reference.
// `tag` "also" marks a figure printed beside a goal, in the same form.
void goal(const std::string& what, double figure, const char* unit, const std::string& reference,
    double referenceValue, double limit, const char* tag = "goal")
{
    const double ratio = referenceValue > 0 ? figure / referenceValue : 0;
    std::printf("%-4s  %-52s %9.3f %-4s ref %-34s %9.3f  %6.2fx (<= %.3gx)  %s\n", tag, what.c_str(), figure,
        unit, reference.c_str(), referenceValue, ratio, limit, ratio <= limit ? "ok" : "short");
}

std::string fileSystem(const fs::path& path)
{
    struct statfs st { };
    if (::statfs(path.c_str(), &st) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x01021994:
        return "tmpfs";
    case 0xEF53:
        return "ext4";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x794C7630:
        return "overlayfs";
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(st.f_type));
    return hex;
}

bool isTmpfs(const fs::path& path)
{
    return fileSystem(path) == "tmpfs";
}

// A tmpfs for the store, as the runtime folder is on a desktop; and a disk.
fs::path tmpfsRoot()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && isTmpfs(runtime))
        return runtime;
    return "/dev/shm";
}

fs::path diskRoot()
{
    for (fs::path candidate : {fs::temp_directory_path(), fs::path("/var/tmp")})
        if (!isTmpfs(candidate))
            return candidate;
    return fs::temp_directory_path();
}

fs::path makeFolder(const fs::path& root, const char* stem)
{
    std::string pattern = (root / (std::string(stem) + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& overrides)
{
    std::vector<std::string> env = childEnvironment(overrides);
    std::vector<std::string> copy = args;
    std::vector<char*> argv, envp;
    for (auto& a : copy)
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

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A field of /proc/PID/status or smaps_rollup, as a number (kB for sizes).
long procField(pid_t pid, const char* file, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

long privateKiB(pid_t pid)
{
    return procField(pid, "smaps_rollup", "Private_Clean") + procField(pid, "smaps_rollup", "Private_Dirty");
}

long wakeUps(pid_t pid)
{
    return procField(pid, "status", "voluntary_ctxt_switches") +
        procField(pid, "status", "nonvoluntary_ctxt_switches");
}

// Tells, at the cost of a look at the WAL index, whether another connection
// has committed since the last look; the store's content is read only then,
// so that watching for a change adds as little as can be to its latency.
class Commits {
public:
    explicit Commits(const fs::path& database)
    {
        if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }
    ~Commits()
    {
        sqlite3_finalize(version_);
        sqlite3_close_v2(db_);
    }
    Commits(const Commits&) = delete;
    Commits& operator=(const Commits&) = delete;

    // True on the first look, after a commit, and whenever it cannot tell.
    bool changed()
    {
        if (!db_)
            return true;
        sqlite3_int64 now = -1;
        if (sqlite3_step(version_) == SQLITE_ROW)
            now = sqlite3_column_int64(version_, 0);
        sqlite3_reset(version_);
        const bool different = now != last_ || now < 0;
        last_ = now;
        return different;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* version_ = nullptr;
    sqlite3_int64 last_ = -1;
};

// The helper following a state file, with its store on one file system.
class Run {
public:
    explicit Run(const fs::path& root)
        : work_(makeFolder(root, "bench-helper-work"))
        , runtime_(makeFolder(root, "bench-helper-runtime"))
        , state_(work_ / "state.json")
    {
        std::ofstream(state_, std::ios::binary) << showing("warm");
        store_ = std::make_unique<platform::ActivityStore>(runtime_ / "live-activities");
        helper_ =
            spawn({TIDEWATCH_BIN, "--state", state_.string()}, {"XDG_RUNTIME_DIR=" + runtime_.string()});
        for (const auto deadline = Clock::now() + std::chrono::seconds(30); helper_ > 0 && id_.empty();) {
            if (Clock::now() > deadline)
                break;
            for (const auto& record : store_->activities("IslandAttributes"))
                id_ = record.id;
            std::this_thread::sleep_for(milliseconds(1));
        }
        commits_ =
            std::make_unique<Commits>(runtime_ / "live-activities" / platform::ActivityStore::fileName);
    }
    ~Run()
    {
        stop(helper_);
        commits_.reset();
        store_.reset();
        std::error_code ec;
        fs::remove_all(work_, ec);
        fs::remove_all(runtime_, ec);
    }

    bool ok() const { return !id_.empty(); }
    pid_t helper() const { return helper_; }
    const fs::path& work() const { return work_; }
    const fs::path& state() const { return state_; }
    platform::ActivityStore& store() { return *store_; }

    bool holds(const std::string& title)
    {
        const auto record = store_->find(id_);
        return record && record->contentState.find("\"title\":\"" + title + "\"") != std::string::npos;
    }

    // Waits until the store holds `title`; the moment it saw it, or none.
    // The content is looked at once now and then after each commit. The
    // moment is that of the look that saw the commit, not the end of reading
    // the content back, which is this benchmark's own cost. (Changes come one
    // at a time here; a commit of other content just before would make it
    // early by one write.)
    std::optional<Clock::time_point> waitFor(const std::string& title)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (bool first = true;; first = false) {
            const bool committed = commits_->changed();
            const auto seen = Clock::now();
            if ((committed || first) && holds(title))
                return seen;
            if (Clock::now() > deadline)
                return std::nullopt;
            giveWay();
        }
    }

private:
    fs::path work_, runtime_, state_;
    std::unique_ptr<platform::ActivityStore> store_;
    std::unique_ptr<Commits> commits_;
    pid_t helper_ = -1;
    std::string id_;
};

struct Latency {
    Figures endToEnd, floor, syscalls;
};

// Changes one at a time come this far apart, a little more than the store's
// spacing of one activity's writes: closer ones are a burst, measured below.
constexpr auto changeGap = platform::ActivityStore::updateSpacing + milliseconds(1);

// Changes from an application usually come seconds apart: such a change
// finds the helper long asleep, its caches cold, and the store's cached
// pages given back once the last change had settled.
constexpr auto quietGap = std::chrono::milliseconds(1200);

// One change at a time, `gap` apart: rename, then wait for the store to hold
// it. The last few milliseconds of a gap are spun, not slept, so that this
// process wakes no later than it should.
std::optional<Latency> singleChanges(Run& run, int changes, const char* tag, Clock::duration gap = changeGap)
{
    RenameFloor renames(run.work());
    if (!renames.ok())
        return std::nullopt;
    std::vector<double> floorMs, endToEndMs, syscallMs;
    for (int i = 0; i < changes; ++i) {
        const std::string title = std::string(tag) + " " + std::to_string(i);
        const auto t = renames.replace(run.state(), showing(title));
        const auto held = run.waitFor(title);
        if (!held)
            return std::nullopt;
        if (gap > changeGap)
            std::this_thread::sleep_for(gap - changeGap);
        spinFor(changeGap);
        floorMs.push_back(ms(t.seen - t.renamed));
        syscallMs.push_back(ms(t.queued - t.renamed));
        endToEndMs.push_back(ms(*held - t.renamed));
    }
    return Latency {figures(endToEndMs), figures(floorMs), figures(syscallMs)};
}

void printLatency(const Latency& l, int changes, const std::string& fsName)
{
    std::printf("  %d renames, rename -> store holds the content: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        changes, l.endToEnd.p50, l.endToEnd.p99, l.endToEnd.max);
    std::printf(
        "  floor, the same renames seen by a bare inotify watcher, asleep in a process of its own: p50 "
        "%.3f ms, p99 %.3f ms, max %.3f ms (%s)\n",
        l.floor.p50, l.floor.p99, l.floor.max, fsName.c_str());
    std::printf(
        "  (rename() and the read of its event in this process, no process woken: p50 %.3f ms, p99 %.3f "
        "ms)\n",
        l.syscalls.p50, l.syscalls.p99);
}

// What no store of this kind can go below: a bare SQLite transaction in
// this process (BEGIN IMMEDIATE, one UPDATE of a text as long as a state,
// COMMIT; prepared once, WAL, synchronous=NORMAL like the store), in a
// database of its own in `folder`, one every `gap`. Back to back, its code
// and data stay in the caches; after a pause as long as the one between
// single changes, it pays for the pause as the helper does.
std::optional<Figures> bareTransactions(const fs::path& folder, int count, Clock::duration gap)
{
    const fs::path file = folder / "bare-transactions.sqlite3";
    sqlite3* db = nullptr;
    sqlite3_stmt *begin = nullptr, *update = nullptr, *commit = nullptr;
    auto close = [&] {
        sqlite3_finalize(begin);
        sqlite3_finalize(update);
        sqlite3_finalize(commit);
        sqlite3_close_v2(db);
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(file.string() + suffix, ec);
    };
    const bool ready = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr) == SQLITE_OK &&
        sqlite3_exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
            "CREATE TABLE t (id TEXT PRIMARY KEY, c TEXT); INSERT INTO t VALUES ('a', '')",
            nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "UPDATE t SET c = ?1 WHERE id = 'a'", -1, &update, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) == SQLITE_OK;
    if (!ready) {
        close();
        return std::nullopt;
    }
    std::string text = showing("bare");
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        spinFor(gap);
        text[text.size() / 2] = static_cast<char>('a' + i % 26);
        const auto start = Clock::now();
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_text(update, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(update);
        sqlite3_reset(update);
        const bool committed = sqlite3_step(commit) == SQLITE_DONE;
        sqlite3_reset(commit);
        if (!committed) {
            close();
            return std::nullopt;
        }
        took.push_back(ms(Clock::now() - start));
    }
    close();
    return figures(took);
}

struct Burst {
    int states;
    long writes;
    double lastLandsMs; // after the last rename
};

// A rename every `every`: many distinct states, faster than one a write.
std::optional<Burst> burst(Run& run, int states, Clock::duration every)
{
    const fs::path temporary = run.work() / ".burst.tmp";
    const auto before = run.store().revision();
    auto next = Clock::now();
    Clock::time_point last;
    std::string title;
    for (int i = 0; i < states; ++i) {
        title = "burst " + std::to_string(i);
        std::ofstream(temporary, std::ios::binary) << showing(title);
        std::this_thread::sleep_until(next);
        last = Clock::now();
        ::rename(temporary.c_str(), run.state().c_str());
        next += every;
    }
    const auto held = run.waitFor(title);
    if (!held)
        return std::nullopt;
    return Burst {states, run.store().revision() - before, ms(*held - last)};
}

// The burst's figures, and how late its last state landed against what the
// store allows: its spacing of one activity's writes (it holds an update
// that comes sooner, by design) and a single change's p99.
void printBurst(const Burst& b, const Latency& single, const std::string& fsName)
{
    std::printf(
        "  burst of %d states, one a millisecond: %ld store writes, the last landed %.3f ms after its "
        "rename\n",
        b.states, b.writes, b.lastLandsMs);
    goal("burst: last state lands after its rename, " + fsName, b.lastLandsMs, "ms",
        "spacing + single change p99", ms(platform::ActivityStore::updateSpacing) + single.endToEnd.p99, 2);
}

// The application's own write, fsync and rename of its state, one every few
// milliseconds; each one's duration, added to `took`.
void applicationWrites(Run& run, int count, const std::string& tag, std::vector<double>& took)
{
    const fs::path temporary = run.work() / ".app.tmp";
    for (int i = 0; i < count; ++i) {
        const std::string text = showing(tag + " " + std::to_string(i));
        const auto start = Clock::now();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
            ::fsync(fd);
            ::close(fd);
        }
        ::rename(temporary.c_str(), run.state().c_str());
        took.push_back(ms(Clock::now() - start));
        std::this_thread::sleep_for(milliseconds(3)); // the helper's turn
    }
}

} // namespace

int main(int argc, char** argv)
{
    int changes = 300;
    int idleSeconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            changes = 2000;
            idleSeconds = 60;
        } else if (a == "--short") {
            changes = 300;
            idleSeconds = 5;
        } else if (a == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        }
    }
    auto fail = [](const char* why) {
        std::fprintf(stderr, "bench_helper: %s\n", why);
        return 1;
    };

    // The store where users have it: a tmpfs.
    const fs::path fast = tmpfsRoot();
    const std::string fastName = fileSystem(fast);
    std::printf("store on %s (%s)\n", fast.c_str(), fastName.c_str());
    {
        Run run(fast);
        if (!run.ok())
            return fail("the helper showed nothing within 30 s");
        auto l = singleChanges(run, changes, "tmpfs");
        if (!l)
            return fail("a change did not reach the store within 10 s");
        printLatency(*l, changes, fastName);
        goal("rename -> store, p50, store on " + fastName, l->endToEnd.p50, "ms", "bare watcher wakes, p50",
            l->floor.p50, 3);
        goal("rename -> store, p99, store on " + fastName, l->endToEnd.p99, "ms", "bare watcher wakes, p99",
            l->floor.p99, 5);
        const auto spaced = bareTransactions(run.work(), changes, changeGap);
        const auto packed = bareTransactions(run.work(), changes, Clock::duration::zero());
        if (spaced && packed)
            std::printf("  (a bare SQLite transaction in this process, BEGIN, one UPDATE of a state's text, "
                        "COMMIT: p50 %.3f ms %.0f ms apart, as the changes are; %.3f ms back to back)\n",
                spaced->p50, ms(changeGap), packed->p50);

        auto b = burst(run, 1000, milliseconds(1));
        if (!b)
            return fail("the last state of a burst did not reach the store within 10 s");
        printBurst(*b, *l, fastName);
        goal("burst: store writes per distinct state", static_cast<double>(b->writes), "", "distinct states",
            b->states, 0.5);

        // Idle: the state stays as it is; only the 2 s timer runs.
        std::this_thread::sleep_for(milliseconds(1000)); // whatever the burst left settles
        const double cpuBefore = cpuMilliseconds(run.helper());
        const long wakesBefore = wakeUps(run.helper());
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
        const double cpu = cpuMilliseconds(run.helper()) - cpuBefore;
        const double wakes = static_cast<double>(wakeUps(run.helper()) - wakesBefore) / seconds;
        const long threads = procField(run.helper(), "status", "Threads");
        // Private memory counts the pages of the program's own file too (its
        // code, clean and backed by the file), which only look private while
        // one process maps them; anonymous memory (heap, stacks, written
        // data) is what the helper alone holds, however many run.
        auto anonymousKiB = [](pid_t pid) { return procField(pid, "smaps_rollup", "Anonymous"); };
        const long helperPrivate = privateKiB(run.helper());
        const long helperAnonymous = anonymousKiB(run.helper());

        const pid_t bare = spawn({BARE_HELPER_BIN}, {});
        std::this_thread::sleep_for(milliseconds(300));
        const long barePrivate = privateKiB(bare);
        const long bareAnonymous = anonymousKiB(bare);
        stop(bare);

        std::printf("  idle for %.0f s: CPU %.1f ms (%.4f %%), %.2f wake-ups a second, %ld threads, private "
                    "memory %ld KiB, anonymous %ld KiB (a bare program with the same libraries: %ld KiB, "
                    "anonymous %ld KiB)\n",
            seconds, cpu, 100.0 * cpu / (seconds * 1000.0), wakes, threads, helperPrivate, helperAnonymous,
            barePrivate, bareAnonymous);
        goal("idle: threads", static_cast<double>(threads), "", "one thread", 1, 1);
        goal("idle: wake-ups a second", wakes, "/s", "the 2 s timer", 0.5, 1.5);
        goal("idle: private memory", static_cast<double>(helperPrivate), "KiB",
            "bare program, same libraries", static_cast<double>(barePrivate), 1.2);
        goal("idle: anonymous memory (not file-backed)", static_cast<double>(helperAnonymous), "KiB",
            "bare program, same libraries", static_cast<double>(bareAnonymous), 1.2, "also");

        // Changes as far apart as an application's usually are.
        const int quietChanges = 5;
        auto q = singleChanges(run, quietChanges, "after quiet", quietGap);
        if (!q)
            return fail("a change did not reach the store within 10 s");
        std::printf(
            "  %d changes %.1f s apart, after the helper has settled: rename -> store p50 %.3f ms, max "
            "%.3f ms; the bare watcher, as long asleep: p50 %.3f ms (changes %.0f ms apart: p50 %.3f ms)\n",
            quietChanges, std::chrono::duration<double>(quietGap).count(), q->endToEnd.p50, q->endToEnd.max,
            q->floor.p50, ms(changeGap), l->endToEnd.p50);
    }

    // A disk file system: no wait for the disk on the way, and the
    // application's own renames no slower for the helper's commits.
    const fs::path slow = diskRoot();
    const std::string slowName = fileSystem(slow);
    std::printf("store on %s (%s)\n", slow.c_str(), slowName.c_str());
    {
        Run run(slow);
        if (!run.ok())
            return fail("the helper showed nothing within 30 s");
        auto l = singleChanges(run, changes, "disk");
        if (!l)
            return fail("a change did not reach the store within 10 s");
        printLatency(*l, changes, slowName);
        goal("rename -> store, p50, store on " + slowName, l->endToEnd.p50, "ms", "1 ms", 1.0, 1);

        // No backlog behind the disk: the last state of a burst lands as on tmpfs.
        auto b = burst(run, 1000, milliseconds(1));
        if (!b)
            return fail("the last state of a burst did not reach the store within 10 s");
        printBurst(*b, *l, slowName);

        // Rounds with the helper stopped and following take turns, so that
        // the disk's own drift over the run falls on both alike.
        const int rounds = 6, each = std::max(10, changes / 18);
        std::vector<double> aloneMs, followedMs;
        for (int round = 0; round < rounds; ++round) {
            ::kill(run.helper(), SIGSTOP);
            applicationWrites(run, each, "alone " + std::to_string(round), aloneMs);
            ::kill(run.helper(), SIGCONT);
            const std::string tag = "followed " + std::to_string(round);
            applicationWrites(run, each, tag, followedMs);
            if (!run.waitFor(tag + " " + std::to_string(each - 1)))
                return fail("the application's last write did not reach the store within 10 s");
        }
        const auto alone = figures(aloneMs), followed = figures(followedMs);
        std::printf(
            "  the application's write+fsync+rename: p50 %.3f ms, p99 %.3f ms while the helper follows; "
            "p50 %.3f ms, p99 %.3f ms while it is stopped\n",
            followed.p50, followed.p99, alone.p50, alone.p99);
        goal("application's write+fsync+rename, p50, " + slowName, followed.p50, "ms", "same, helper stopped",
            alone.p50, 1.25);
    }
    return 0;
}
