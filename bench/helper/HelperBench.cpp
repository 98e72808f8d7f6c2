// The helper's costs, measured on the real tidewatch with the real store,
// each against a reference measured in the same run:
//
// - rename -> store: from rename() of a new state over the state file to the
//   store holding the new content, against a bare program that does the
//   same work and no more (bare_follower: an inotify wake-up, a read of the
//   file, the store's own update with the same schema, pragmas, prepared
//   statements and transaction). The two follow state files in folders of
//   their own, each with a store of its own, their changes interleaved and
//   both observed the same way: a second connection's data_version, then the
//   content. For changes 5 ms apart and 1 s apart, store on a tmpfs.
// - counters that load cannot move: WAL frames and system calls per change,
//   and CPU per change against the bare program's;
// - a burst (a rename every millisecond): how many store writes for how
//   many distinct states, and how late the last state lands;
// - on a disk file system, a change's latency, a burst, and the
//   application's own write, fsync and rename while the helper follows,
//   against the same while the helper is stopped;
// - idle: threads, wake-ups and anonymous memory of a helper long settled
//   after its changes, against a bare program that links the same
//   libraries; its private file-backed memory beside it.
//
//   bench_helper [--short | --full] [--changes N] [--idle SECONDS] [--tidewatch PATH]
//
// --tidewatch measures another build of the helper against the same
// references (a before and after of a change).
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
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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


// Changes one at a time come this far apart, a little more than the store's
// spacing of one activity's writes: closer ones are a burst, measured below.
constexpr auto changeGap = platform::ActivityStore::updateSpacing + milliseconds(1);

// A program following a state file in a folder of its own, with its store
// in a runtime folder of its own: the helper, or the bare follower.
class Follower {
public:
    // `program` is the command line without the state file's path, which
    // `stateOption` (if any) and the path complete.
    Follower(const fs::path& root, std::vector<std::string> program, const char* stateOption)
        : work_(makeFolder(root, "bench-helper-work"))
        , runtime_(makeFolder(root, "bench-helper-runtime"))
        , staging_(makeFolder(root, "bench-helper-staging"))
        , state_(work_ / "state.json")
    {
        std::ofstream(state_, std::ios::binary) << showing("warm");
        if (stateOption)
            program.push_back(stateOption);
        program.push_back(state_.string());
        pid_ = spawn(program, {"XDG_RUNTIME_DIR=" + runtime_.string()});
        // The program makes its store, with its own schema (another build's,
        // for --tidewatch), before this process looks at it: a look would
        // make the store with this build's.
        const fs::path log = database().string() + "-wal";
        for (const auto deadline = Clock::now() + std::chrono::seconds(30);
             pid_ > 0 && !fs::exists(log) && Clock::now() < deadline;)
            std::this_thread::sleep_for(milliseconds(1));
        store_ = std::make_unique<platform::ActivityStore>(runtime_ / "live-activities");
        for (const auto deadline = Clock::now() + std::chrono::seconds(30); pid_ > 0 && id_.empty();) {
            if (Clock::now() > deadline)
                break;
            for (const auto& record : store_->activities("IslandAttributes"))
                id_ = record.id;
            std::this_thread::sleep_for(milliseconds(1));
        }
        commits_ = std::make_unique<Commits>(database());
    }
    ~Follower()
    {
        stop(pid_);
        commits_.reset();
        store_.reset();
        std::error_code ec;
        fs::remove_all(work_, ec);
        fs::remove_all(staging_, ec);
        fs::remove_all(runtime_, ec);
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    bool ok() const { return !id_.empty(); }
    pid_t pid() const { return pid_; }
    const fs::path& work() const { return work_; }
    const fs::path& state() const { return state_; }
    fs::path database() const { return runtime_ / "live-activities" / platform::ActivityStore::fileName; }
    platform::ActivityStore& store() { return *store_; }

    // Where a replacement is written before it is renamed over the state
    // file: beside it, as applications do, or in a folder of its own on the
    // same file system. A file written beside the state file is a change of
    // the folder too, which wakes the helper for a read of its own when it
    // comes apart from the rename, as it does or not with the timing; a
    // counter of a change's work leaves that out.
    enum class Written { beside, elsewhere };

    // Replaces the state file as an application does: written, then renamed
    // over it. The moment just before the rename.
    Clock::time_point replace(const std::string& text, Written written = Written::beside)
    {
        const fs::path temporary = (written == Written::beside ? work_ : staging_) / ".state.tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        const auto renamed = Clock::now();
        ::rename(temporary.c_str(), state_.c_str());
        return renamed;
    }

    bool holds(const std::string& title)
    {
        const auto record = store_->find(id_);
        return record && record->contentState.find("\"title\":\"" + title + "\"") != std::string::npos;
    }

    // Waits until the store holds `title`; the moment it saw it, or none.
    // The content is looked at once now and then after each commit. The
    // moment is that of the look that saw the commit, not the end of reading
    // the content back, which is this benchmark's own cost.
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

    // Replaces the state with `title` and waits for the store to hold it;
    // the latency in milliseconds, or none.
    std::optional<double> change(const std::string& title, Written written = Written::beside)
    {
        const auto renamed = replace(showing(title), written);
        const auto held = waitFor(title);
        if (!held)
            return std::nullopt;
        return ms(*held - renamed);
    }

private:
    fs::path work_, runtime_, staging_, state_;
    std::unique_ptr<platform::ActivityStore> store_;
    std::unique_ptr<Commits> commits_;
    pid_t pid_ = -1;
    std::string id_;
};

// Waits until `until`, sleeping most of the way and spinning the last
// milliseconds, so that this process wakes no later than it should.
void waitUntil(Clock::time_point until)
{
    constexpr auto spun = milliseconds(2);
    if (const auto now = Clock::now(); until - now > spun)
        std::this_thread::sleep_for(until - now - spun);
    while (Clock::now() < until)
        giveWay();
}

struct Side {
    std::vector<double> latencyMs;
    double cpuMs = 0; // over the changes
};

// A helper and a bare follower, changed in turn.
struct Pair {
    Follower& helper;
    Follower& bare;
};

// Changes to helpers and to bare followers taken in turn, `gap` apart for
// each: every round changes both of each pair, the one first and then the
// other (which one goes first alternates), each waited for before the next.
// Several pairs take their turns spread evenly over the gap, so that a long
// gap yields more samples in the same time, each program still asleep for
// the whole gap before its change. The helpers' figures, then the bare
// followers'.
std::optional<std::array<Side, 2>> interleaved(
    const std::vector<Pair>& pairs, int rounds, Clock::duration gap, const std::string& tag)
{
    std::array<Side, 2> sides;
    auto cpu = [&] {
        std::array<double, 2> sum {0, 0};
        for (const auto& p : pairs) {
            sum[0] += cpuMilliseconds(p.helper.pid());
            sum[1] += cpuMilliseconds(p.bare.pid());
        }
        return sum;
    };
    const auto cpuBefore = cpu();
    const auto stagger = gap / static_cast<int>(pairs.size());
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            waitUntil(start + i * gap + static_cast<int>(k) * stagger);
            std::array<Follower*, 2> followers {&pairs[k].helper, &pairs[k].bare};
            for (int j = 0; j < 2; ++j) {
                const int which = (i + j) % 2;
                const auto took = followers[which]->change(tag + " " + std::to_string(i));
                if (!took)
                    return std::nullopt;
                sides[which].latencyMs.push_back(*took);
            }
        }
    }
    const auto cpuAfter = cpu();
    for (int which = 0; which < 2; ++which)
        sides[which].cpuMs = cpuAfter[which] - cpuBefore[which];
    return sides;
}

void latencyGoals(const std::array<Side, 2>& sides, const std::string& apart)
{
    const auto helper = figures(sides[0].latencyMs), bare = figures(sides[1].latencyMs);
    std::printf("  %zu changes %s apart, rename -> store: helper p50 %.3f ms, p99 %.3f ms, max %.3f ms; bare "
                "follower p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        sides[0].latencyMs.size(), apart.c_str(), helper.p50, helper.p99, helper.max, bare.p50, bare.p99,
        bare.max);
    goal("rename -> store, p50, changes " + apart + " apart", helper.p50, "ms", "bare follower, p50", bare.p50,
        1.3);
    goal("rename -> store, p99, changes " + apart + " apart", helper.p99, "ms", "bare follower, p99", bare.p99,
        2);
}

// The frames that commits add to a WAL file, counted from its frame
// headers: a frame belongs to the log's current generation while its salt is
// the header's. A checkpoint that restarts the log gives the header a new
// salt, and counting starts over from the first frame.
class WalFrames {
public:
    explicit WalFrames(fs::path wal)
        : wal_(std::move(wal))
    {
        look();
        added_ = 0;
    }

    // Counts what was added since the last look; the frames added since
    // the first.
    long look()
    {
        const int fd = ::open(wal_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return added_;
        unsigned char header[32];
        if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
            const std::uint32_t pageSize = bigEndian(header + 8);
            const std::uint64_t salt = (std::uint64_t(bigEndian(header + 16)) << 32) | bigEndian(header + 20);
            if (salt != salt_) {
                salt_ = salt;
                frames_ = 0;
            }
            for (unsigned char frame[24];; ++frames_, ++added_) {
                const off_t at = 32 + static_cast<off_t>(frames_) * (24 + pageSize);
                if (::pread(fd, frame, sizeof frame, at) != static_cast<ssize_t>(sizeof frame))
                    break;
                if (((std::uint64_t(bigEndian(frame + 8)) << 32) | bigEndian(frame + 12)) != salt_)
                    break;
            }
        }
        ::close(fd);
        return added_;
    }

private:
    static std::uint32_t bigEndian(const unsigned char* p)
    {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }

    fs::path wal_;
    std::uint64_t salt_ = 0;
    long frames_ = 0; // of the current generation, counted
    long added_ = 0;
};

// Counts the system calls of a process (all its threads) while `work` runs,
// by attaching strace to it; none when strace is missing or cannot attach.
template<class Work> std::optional<long> systemCalls(pid_t pid, Work work)
{
    const fs::path summary = fs::temp_directory_path() / ("bench-helper-strace-" + std::to_string(pid));
    const pid_t tracer = spawn({"/usr/bin/strace", "-f", "-c", "-qq", "-o", summary.string(), "-p",
                                   std::to_string(pid)},
        {});
    if (tracer < 0)
        return std::nullopt;
    // Attached once the process names its tracer.
    for (const auto deadline = Clock::now() + std::chrono::seconds(5);
         procField(pid, "status", "TracerPid") <= 0;) {
        if (Clock::now() > deadline || ::waitpid(tracer, nullptr, WNOHANG) == tracer) {
            stop(tracer);
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    const bool worked = work();
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    // The summary's last line: "100.00  seconds  usecs/call  calls  [errors]  total".
    std::ifstream in(summary);
    std::optional<long> calls;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (f.size() >= 5 && f.back() == "total")
            calls = std::atol(f[3].c_str());
    }
    std::error_code ec;
    fs::remove(summary, ec);
    return worked ? calls : std::nullopt;
}

// What one change costs a follower, counted: WAL frames and system calls
// per change, over `count` changes far enough apart that none waits for the
// store's spacing (strace slows the traced process down), each written
// outside the state file's folder so that it wakes the follower once.
struct Counted {
    double walFrames = -1;
    double systemCalls = -1;
};

Counted counters(Follower& f, int count, const std::string& tag,
    Follower::Written written = Follower::Written::elsewhere)
{
    WalFrames frames(fs::path(f.database().string() + "-wal"));
    bool changed = true;
    const auto calls = systemCalls(f.pid(), [&] {
        for (int i = 0; i < count && changed; ++i) {
            changed = f.change(tag + " " + std::to_string(i), written).has_value();
            frames.look();
            std::this_thread::sleep_for(milliseconds(20));
        }
        return changed;
    });
    Counted c;
    if (!changed)
        return c;
    c.walFrames = static_cast<double>(frames.look()) / count;
    if (calls)
        c.systemCalls = static_cast<double>(*calls) / count;
    return c;
}

// How many updates the store journaled after `afterSeq`.
long updatesAfter(platform::ActivityStore& store, std::int64_t afterSeq)
{
    long n = 0;
    for (const auto& e : store.journal())
        n += e.seq > afterSeq && e.event == "update";
    return n;
}

std::int64_t lastSeq(platform::ActivityStore& store)
{
    const auto entries = store.journal();
    return entries.empty() ? 0 : entries.back().seq;
}

struct Burst {
    int states;
    long writes;
    double lastLandsMs; // after the last rename
};

// A rename every `every`: many distinct states, faster than one a write.
std::optional<Burst> burst(Follower& helper, int states, Clock::duration every)
{
    const fs::path temporary = helper.work() / ".burst.tmp";
    const auto before = lastSeq(helper.store());
    auto next = Clock::now();
    Clock::time_point last;
    std::string title;
    for (int i = 0; i < states; ++i) {
        title = "burst " + std::to_string(i);
        std::ofstream(temporary, std::ios::binary) << showing(title);
        std::this_thread::sleep_until(next);
        last = Clock::now();
        ::rename(temporary.c_str(), helper.state().c_str());
        next += every;
    }
    const auto held = helper.waitFor(title);
    if (!held)
        return std::nullopt;
    return Burst {states, updatesAfter(helper.store(), before), ms(*held - last)};
}

// The burst's figures, and how late its last state landed against what the
// store allows: its spacing of one activity's writes (it holds an update
// that comes sooner, by design) and a single change's p99.
void printBurst(const Burst& b, double singleP99, const std::string& fsName)
{
    std::printf(
        "  burst of %d states, one a millisecond: %ld store writes, the last landed %.3f ms after its "
        "rename\n",
        b.states, b.writes, b.lastLandsMs);
    goal("burst: last state lands after its rename, " + fsName, b.lastLandsMs, "ms",
        "spacing + single change p99", ms(platform::ActivityStore::updateSpacing) + singleP99, 2);
}

// One change at a time to the helper alone, `gap` apart.
std::optional<Figures> singleChanges(Follower& helper, int changes, const std::string& tag, Clock::duration gap)
{
    std::vector<double> took;
    auto next = Clock::now();
    for (int i = 0; i < changes; ++i) {
        waitUntil(next);
        next = Clock::now() + gap;
        const auto t = helper.change(tag + " " + std::to_string(i));
        if (!t)
            return std::nullopt;
        took.push_back(*t);
    }
    return figures(took);
}

// The application's own write, fsync and rename of its state, one every few
// milliseconds; each one's duration, added to `took`.
void applicationWrites(Follower& helper, int count, const std::string& tag, std::vector<double>& took)
{
    const fs::path temporary = helper.work() / ".app.tmp";
    for (int i = 0; i < count; ++i) {
        const std::string text = showing(tag + " " + std::to_string(i));
        const auto start = Clock::now();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
            ::fsync(fd);
            ::close(fd);
        }
        ::rename(temporary.c_str(), helper.state().c_str());
        took.push_back(ms(Clock::now() - start));
        std::this_thread::sleep_for(milliseconds(3)); // the helper's turn
    }
}

// How many running processes map `program` (its code pages are shared
// between them, and private to one that runs alone).
int processesMapping(const fs::path& program)
{
    std::error_code ec;
    const auto wanted = fs::canonical(program, ec);
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code e;
        if (fs::read_symlink(entry.path() / "exe", e) == wanted)
            ++n;
    }
    return n;
}

// The quiet spell after which the helper gives back what its changes left
// cached, and a timer turn for it to happen on.
constexpr auto settles = std::chrono::seconds(30) + std::chrono::milliseconds(2500);

} // namespace

int main(int argc, char** argv)
{
    int changes = 300;
    int idleSeconds = 5;
    int slowChanges = 20;
    std::string tidewatch = TIDEWATCH_BIN;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            changes = 2000;
            idleSeconds = 60;
            slowChanges = 100;
        } else if (a == "--short") {
            changes = 300;
            idleSeconds = 5;
            slowChanges = 20;
        } else if (a == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tidewatch" && i + 1 < argc) {
            tidewatch = argv[++i];
        }
    }
    auto fail = [](const char* why) {
        std::fprintf(stderr, "bench_helper: %s\n", why);
        return 1;
    };
    const std::vector<std::string> helperProgram {tidewatch};
    const std::vector<std::string> bareProgram {BARE_FOLLOWER_BIN};

    // The store where users have it: a tmpfs.
    const fs::path fast = tmpfsRoot();
    const std::string fastName = fileSystem(fast);
    std::printf("store on %s (%s), helper %s\n", fast.c_str(), fastName.c_str(), tidewatch.c_str());

    // A helper for the idle figures, started first: it takes a few changes
    // and is then left alone while the rest runs, long enough to settle.
    Follower idle(fast, helperProgram, "--state");
    if (!idle.ok())
        return fail("the helper showed nothing within 30 s");
    for (int i = 0; i < 20; ++i)
        if (!idle.change("idle " + std::to_string(i)))
            return fail("a change did not reach the store within 10 s");
    const auto idleSince = Clock::now();

    double p99FiveMs = 0;
    {
        Follower helper(fast, helperProgram, "--state");
        Follower bare(fast, bareProgram, nullptr);
        if (!helper.ok() || !bare.ok())
            return fail("the helper or the bare follower showed nothing within 30 s");
        const std::vector<Pair> one {{helper, bare}};
        if (!interleaved(one, 20, changeGap, "warm-up"))
            return fail("a change did not reach the store within 10 s");

        auto close = interleaved(one, changes, changeGap, "tmpfs");
        if (!close)
            return fail("a change did not reach the store within 10 s");
        char gapText[32];
        std::snprintf(gapText, sizeof gapText, "%.0f ms", ms(changeGap));
        latencyGoals(*close, gapText);
        p99FiveMs = figures((*close)[0].latencyMs).p99;
        const double helperCpu = (*close)[0].cpuMs / changes, bareCpu = (*close)[1].cpuMs / changes;
        std::printf("  CPU per change: helper %.1f us, bare follower %.1f us\n", 1000 * helperCpu,
            1000 * bareCpu);
        goal("CPU per change", 1000 * helperCpu, "us", "bare follower", 1000 * bareCpu, 1.3);

        // Two more pairs, so that changes a second apart give three times
        // the samples in the same time.
        Follower helper2(fast, helperProgram, "--state"), helper3(fast, helperProgram, "--state");
        Follower bare2(fast, bareProgram, nullptr), bare3(fast, bareProgram, nullptr);
        if (!helper2.ok() || !helper3.ok() || !bare2.ok() || !bare3.ok())
            return fail("the helper or the bare follower showed nothing within 30 s");
        const std::vector<Pair> three {{helper, bare}, {helper2, bare2}, {helper3, bare3}};
        if (!interleaved(three, 3, changeGap, "warm-up"))
            return fail("a change did not reach the store within 10 s");
        auto apart = interleaved(three, slowChanges, std::chrono::seconds(1), "quiet");
        if (!apart)
            return fail("a change did not reach the store within 10 s");
        latencyGoals(*apart, "1 s");
        const auto slowCount = static_cast<double>((*apart)[0].latencyMs.size());
        goal("CPU per change, 1 s apart, its 2 s re-reads in", 1000 * (*apart)[0].cpuMs / slowCount, "us", "bare follower",
            1000 * (*apart)[1].cpuMs / slowCount, 1.3, "also");

        const int counted = 50;
        const auto h = counters(helper, counted, "counted");
        const auto b = counters(bare, counted, "counted");
        std::printf("  per change, over %d changes: WAL frames helper %.2f, bare follower %.2f; system calls "
                    "helper %.1f, bare follower %.1f%s\n",
            counted, h.walFrames, b.walFrames, h.systemCalls, b.systemCalls,
            h.systemCalls < 0 ? " (strace unavailable: system calls not counted)" : "");
        // The same with each replacement written beside the state file first:
        // a read more whenever the helper wakes for that write on its own.
        const auto beside = counters(helper, counted, "beside", Follower::Written::beside);
        if (beside.systemCalls >= 0)
            std::printf("  (each replacement written beside the state file first, as applications do: helper "
                        "%.1f system calls per change)\n",
                beside.systemCalls);
        goal("WAL frames per change", h.walFrames, "", "3 frames", 3, 1);
        if (h.systemCalls >= 0)
            goal("system calls per change", h.systemCalls, "", "20 calls", 20, 1);

        auto b1 = burst(helper, 1000, milliseconds(1));
        if (!b1)
            return fail("the last state of a burst did not reach the store within 10 s");
        printBurst(*b1, p99FiveMs, fastName);
        goal("burst: store writes per distinct state", static_cast<double>(b1->writes), "", "distinct states",
            b1->states, 0.5);
    }

    // A disk file system: no wait for the disk on the way, and the
    // application's own renames no slower for the helper's commits.
    const fs::path slow = diskRoot();
    const std::string slowName = fileSystem(slow);
    std::printf("store on %s (%s)\n", slow.c_str(), slowName.c_str());
    {
        Follower helper(slow, helperProgram, "--state");
        if (!helper.ok())
            return fail("the helper showed nothing within 30 s");
        auto l = singleChanges(helper, changes, "disk", changeGap);
        if (!l)
            return fail("a change did not reach the store within 10 s");
        std::printf("  %d changes, rename -> store: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", changes, l->p50,
            l->p99, l->max);
        goal("rename -> store, p50, store on " + slowName, l->p50, "ms", "1 ms", 1.0, 1);

        // No backlog behind the disk: the last state of a burst lands as on tmpfs.
        auto b = burst(helper, 1000, milliseconds(1));
        if (!b)
            return fail("the last state of a burst did not reach the store within 10 s");
        printBurst(*b, l->p99, slowName);

        // Rounds with the helper stopped and following take turns, so that
        // the disk's own drift over the run falls on both alike.
        const int rounds = 6, each = std::max(10, changes / 18);
        std::vector<double> aloneMs, followedMs;
        for (int round = 0; round < rounds; ++round) {
            ::kill(helper.pid(), SIGSTOP);
            applicationWrites(helper, each, "alone " + std::to_string(round), aloneMs);
            ::kill(helper.pid(), SIGCONT);
            const std::string tag = "followed " + std::to_string(round);
            applicationWrites(helper, each, tag, followedMs);
            if (!helper.waitFor(tag + " " + std::to_string(each - 1)))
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

    // Idle: the first helper, its state unchanged since its last change and
    // long enough ago for it to have given back what its changes left.
    std::this_thread::sleep_until(idleSince + settles);
    std::printf("idle, %.0f s after the last change\n", ms(Clock::now() - idleSince) / 1000);
    const double cpuBefore = cpuMilliseconds(idle.pid());
    const long wakesBefore = wakeUps(idle.pid());
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double cpu = cpuMilliseconds(idle.pid()) - cpuBefore;
    const double wakes = static_cast<double>(wakeUps(idle.pid()) - wakesBefore) / seconds;
    const long threads = procField(idle.pid(), "status", "Threads");
    // Anonymous memory (heap, stacks, written data) is what the helper alone
    // holds, however many run. Its private file-backed memory, the pages of
    // the program's own file (code, clean and backed by the file), only
    // looks private while one process maps them.
    auto anonymousKiB = [](pid_t pid) { return procField(pid, "smaps_rollup", "Anonymous"); };
    const long helperAnonymous = anonymousKiB(idle.pid());
    const long helperFileBacked = privateKiB(idle.pid()) - helperAnonymous;
    const int mapping = processesMapping(tidewatch);

    const pid_t reference = spawn({BARE_HELPER_BIN}, {});
    std::this_thread::sleep_for(milliseconds(300));
    const long referenceAnonymous = anonymousKiB(reference);
    const long referenceFileBacked = privateKiB(reference) - referenceAnonymous;
    stop(reference);

    std::printf("  for %.0f s: CPU %.1f ms (%.4f %%), %.2f wake-ups a second, %ld threads, anonymous memory "
                "%ld KiB (a bare program with the same libraries: %ld KiB)\n",
        seconds, cpu, 100.0 * cpu / (seconds * 1000.0), wakes, threads, helperAnonymous, referenceAnonymous);
    std::printf("  private file-backed memory %ld KiB, with %d process%s mapping the program (the bare "
                "program: %ld KiB)\n",
        helperFileBacked, mapping, mapping == 1 ? "" : "es", referenceFileBacked);
    goal("idle: threads", static_cast<double>(threads), "", "one thread", 1, 1);
    goal("idle: wake-ups a second", wakes, "/s", "the 2 s timer", 0.5, 1.2);
    goal("idle: anonymous memory (not file-backed)", static_cast<double>(helperAnonymous), "KiB",
        "bare program, same libraries", static_cast<double>(referenceAnonymous), 1.5);
    return 0;
}
