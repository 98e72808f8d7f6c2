// The C client library: an application's side of the state file's contract,
// behind a C ABI (tidewatch.h).
//
// The content state is checked with the activity model's own decoder, the
// one tidewatch reads the file with, so that a state the helper would ignore
// is refused here with the same words `activityctl check` uses, before
// anything is written.

#include "tidewatch.h"

#include "ActivityKit/ActivityRules.h"
#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Helper/IslandFile.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace json = boost::json;
namespace fs = std::filesystem;

#ifndef TIDEWATCH_LIB_TO_BIN
#define TIDEWATCH_LIB_TO_BIN "../bin"
#endif

struct tidewatch_activity {
    fs::path statePath;
    fs::path helper;
    json::object state;
    pid_t pid = 0; // the helper started last, until reaped
    bool wrote = false; // the state file is ours to remove
};

namespace {

int fail(tidewatch_error* error, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

int fail(tidewatch_error* error, int code, const char* format, ...)
{
    if (error) {
        error->code = code;
        va_list args;
        va_start(args, format);
        std::vsnprintf(error->message, sizeof error->message, format, args);
        va_end(args);
    }
    return code;
}

int ok(tidewatch_error* error)
{
    if (error) {
        error->code = TIDEWATCH_OK;
        error->message[0] = '\0';
    }
    return TIDEWATCH_OK;
}

bool isExecutable(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// This library's own file, as the dynamic loader found it.
fs::path libraryFile()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&tidewatch_open), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    auto file = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname) : file;
}

// The helper to start: the caller's, the environment's, or the one
// installed in the same prefix as this library.
fs::path findHelper(const char* given)
{
    if (given && *given)
        return given;
    if (const char* fromEnvironment = std::getenv("TIDEWATCH"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    const fs::path library = libraryFile();
    if (library.empty())
        return {};
    return (library.parent_path() / TIDEWATCH_LIB_TO_BIN / "tidewatch").lexically_normal();
}

// Writes `text` over `path` in one step: a temporary file in the same
// folder, renamed over it, so that the helper never reads half a document
// or finds no file at all.
int replaceFile(const fs::path& path, const std::string& text, tidewatch_error* error)
{
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".new.XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, TIDEWATCH_EIO, "cannot write a file beside %s: %s", path.c_str(), std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(error, TIDEWATCH_EIO, "cannot write %s: %s", temporary.c_str(), std::strerror(saved));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        return fail(error, TIDEWATCH_EIO, "cannot replace %s: %s", path.c_str(), std::strerror(saved));
    }
    return ok(error);
}

// Whether the helper started last has ended; reaps it when it has. A child
// that is not ours to wait for (SIGCHLD ignored) counts as ended.
bool helperEnded(tidewatch_activity& a)
{
    if (a.pid <= 0)
        return true;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(a.pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    a.pid = 0;
    return true;
}

bool waitForHelper(tidewatch_activity& a, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!helperEnded(a)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int startHelper(tidewatch_activity& a, tidewatch_error* error)
{
    if (!isExecutable(a.helper))
        return fail(error, TIDEWATCH_EHELPER, "no tidewatch helper at %s (set TIDEWATCH to its path)",
            a.helper.empty() ? "(unknown)" : a.helper.c_str());
    const std::string parent = std::to_string(::getpid());
    std::string program = a.helper.string();
    std::string statePath = a.statePath.string();
    std::string stateOption = "--state";
    std::string parentOption = "--parent";
    char* argv[] = {program.data(), stateOption.data(), statePath.data(), parentOption.data(),
        const_cast<char*>(parent.c_str()), nullptr};

    // The helper's signals as a fresh program has them, whatever this
    // process blocks or ignores: it ends its activity on SIGTERM, SIGINT
    // and SIGHUP.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return fail(error, TIDEWATCH_EHELPER, "cannot start %s: %s", program.c_str(), std::strerror(spawned));
    a.pid = pid;
    return ok(error);
}

// Writes a document the helper reads, checked first by the helper's own
// decoder.
int showState(tidewatch_activity& a, const json::value& state, tidewatch_error* error)
{
    const std::string document = platform::jsonText(json::object {{"show", true}, {"state", state}});
    IslandFileError why;
    auto decoded = IslandFile::decode(document, &why);
    // The document is written from a value, so what is not JSON in it is a
    // text of the caller's that is not UTF-8; its line and column would
    // count in our text, not the caller's.
    if (!decoded && why.line)
        return fail(error, TIDEWATCH_ESTATE, "a text of the state is not UTF-8");
    if (!decoded)
        return fail(error, TIDEWATCH_ESTATE, "%s", why.describe().c_str());
    // Content the service would refuse is refused here, where the caller
    // hears of it, rather than in the helper's log.
    if (auto refused = platform::activityrules::contentRefusal(platform::jsonText(decoded->state->write()).size()))
        return fail(error, TIDEWATCH_ESTATE, "state: the service refuses it: %s", refused->c_str());
    if (int r = replaceFile(a.statePath, platform::jsonText(decoded->write()), error))
        return r;
    a.wrote = true;
    if (helperEnded(a))
        return startHelper(a, error);
    return ok(error);
}

const char* keyOf(tidewatch_field field)
{
    switch (field) {
    case TIDEWATCH_MODE:
        return "mode";
    case TIDEWATCH_SYMBOL:
        return "symbol";
    case TIDEWATCH_APP_PATH:
        return "appPath";
    case TIDEWATCH_TRAIL:
        return "trail";
    case TIDEWATCH_TITLE:
        return "title";
    case TIDEWATCH_TINT:
        return "tint";
    case TIDEWATCH_URL:
        return "url";
    }
    return nullptr;
}

void putOptional(json::object& o, const char* key, const char* value)
{
    if (value)
        o[key] = value;
}

// A C caller cannot catch an exception, so none leaves the library: the
// few that can happen (out of memory, mostly) become an error.
template<class F> int guarded(tidewatch_error* error, F&& f) noexcept
{
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(error, TIDEWATCH_EIO, "%s", e.what());
    } catch (...) {
        return fail(error, TIDEWATCH_EIO, "an unexpected failure");
    }
}

} // namespace

extern "C" {

int tidewatch_open(const char* state_path, const char* helper, tidewatch_activity** activity, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        if (!activity)
            return fail(error, TIDEWATCH_EINVAL, "no place for the handle");
        *activity = nullptr;
        if (!state_path || !*state_path)
            return fail(error, TIDEWATCH_EINVAL, "no state file given");
        std::error_code ec;
        fs::path path = fs::absolute(state_path, ec);
        if (ec)
            return fail(error, TIDEWATCH_EIO, "cannot resolve %s: %s", state_path, ec.message().c_str());
        if (path.filename().empty())
            return fail(error, TIDEWATCH_EINVAL, "%s names a folder, not a state file", state_path);
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(error, TIDEWATCH_EIO, "cannot make the folder of %s: %s", path.c_str(), ec.message().c_str());
        fs::path program = findHelper(helper);
        if (!isExecutable(program))
            return fail(error, TIDEWATCH_EHELPER, "no tidewatch helper at %s (set TIDEWATCH to its path)",
                program.empty() ? "(unknown)" : program.c_str());

        auto a = std::make_unique<tidewatch_activity>();
        a->statePath = std::move(path);
        a->helper = std::move(program);
        a->state["lines"] = json::array();
        a->state["actions"] = json::array();
        *activity = a.release();
        return ok(error);
    });
}

int tidewatch_set(tidewatch_activity* activity, tidewatch_field field, const char* value)
{
    return guarded(nullptr, [&]() -> int {
        const char* key = activity ? keyOf(field) : nullptr;
        if (!key)
            return TIDEWATCH_EINVAL;
        if (!value) {
            if (field != TIDEWATCH_APP_PATH && field != TIDEWATCH_URL)
                return TIDEWATCH_EINVAL;
            activity->state.erase(key);
            return TIDEWATCH_OK;
        }
        activity->state[key] = value;
        return TIDEWATCH_OK;
    });
}

int tidewatch_add_line(
    tidewatch_activity* activity, const char* symbol, const char* text, const char* tag, const char* url)
{
    return guarded(nullptr, [&]() -> int {
        if (!activity || !symbol || !text)
            return TIDEWATCH_EINVAL;
        json::object line {{"symbol", symbol}, {"text", text}};
        putOptional(line, "tag", tag);
        putOptional(line, "url", url);
        activity->state["lines"].as_array().push_back(std::move(line));
        return TIDEWATCH_OK;
    });
}

int tidewatch_add_action(tidewatch_activity* activity, const char* title, const char* symbol, const char* url)
{
    return guarded(nullptr, [&]() -> int {
        if (!activity || !title || !symbol || !url)
            return TIDEWATCH_EINVAL;
        activity->state["actions"].as_array().push_back(json::object {{"title", title}, {"symbol", symbol}, {"url", url}});
        return TIDEWATCH_OK;
    });
}

int tidewatch_clear_lists(tidewatch_activity* activity)
{
    return guarded(nullptr, [&]() -> int {
        if (!activity)
            return TIDEWATCH_EINVAL;
        activity->state["lines"] = json::array();
        activity->state["actions"] = json::array();
        return TIDEWATCH_OK;
    });
}

int tidewatch_show(tidewatch_activity* activity, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        if (!activity)
            return fail(error, TIDEWATCH_EINVAL, "no activity");
        return showState(*activity, activity->state, error);
    });
}

int tidewatch_show_json(tidewatch_activity* activity, const char* state_json, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        if (!activity || !state_json)
            return fail(error, TIDEWATCH_EINVAL, "no activity or no state");
        const auto parsed = platform::JsonDocument::parse(state_json);
        if (!parsed) {
            // Where the caller's own text stops being JSON.
            IslandFileError why;
            IslandFile::decode(state_json, &why);
            return fail(error, TIDEWATCH_ESTATE, "%s", why.describe().c_str());
        }
        // Null would read as no state at all, which is a hide, not a show.
        if (parsed->root().is_null())
            return fail(error, TIDEWATCH_ESTATE, "state: an object is needed here, found null");
        IslandFileError why;
        const std::string document = platform::jsonText(json::object {{"show", true}, {"state", parsed->root()}});
        auto decoded = IslandFile::decode(document, &why);
        if (!decoded)
            return fail(error, TIDEWATCH_ESTATE, "%s", why.describe().c_str());
        json::value state = decoded->state->write();
        if (int r = showState(*activity, state, error))
            return r;
        activity->state = std::move(state.as_object());
        return TIDEWATCH_OK;
    });
}

int tidewatch_hide(tidewatch_activity* activity, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        if (!activity)
            return fail(error, TIDEWATCH_EINVAL, "no activity");
        if (int r = replaceFile(activity->statePath, R"({"show":false})", error))
            return r;
        activity->wrote = true;
        return ok(error);
    });
}

int tidewatch_end(tidewatch_activity* activity, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        using namespace std::chrono_literals;
        if (!activity)
            return fail(error, TIDEWATCH_EINVAL, "no activity");
        // The helper sees the file go at once and ends the activity; should it
        // not quit, it is asked to, and then made to.
        if (::unlink(activity->statePath.c_str()) != 0 && errno != ENOENT)
            return fail(error, TIDEWATCH_EIO, "cannot remove %s: %s", activity->statePath.c_str(), std::strerror(errno));
        activity->wrote = false;
        if (!waitForHelper(*activity, 10s)) {
            ::kill(activity->pid, SIGTERM);
            if (!waitForHelper(*activity, 5s)) {
                ::kill(activity->pid, SIGKILL);
                waitForHelper(*activity, 5s);
            }
        }
        return ok(error);
    });
}

int tidewatch_close(tidewatch_activity* activity, tidewatch_error* error)
{
    return guarded(error, [&]() -> int {
        if (!activity)
            return ok(error);
        int r = TIDEWATCH_OK;
        if (activity->wrote || activity->pid > 0)
            r = tidewatch_end(activity, error);
        else
            ok(error);
        delete activity;
        return r;
    });
}

int tidewatch_helper_pid(const tidewatch_activity* activity)
{
    return activity ? activity->pid : 0;
}

} // extern "C"
