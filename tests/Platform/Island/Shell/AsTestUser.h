#pragma once
// Running a test program as an unprivileged user when it was started as
// root, for what refuses root (sway) or should not run as root (a desktop
// session's programs).
//
// The program runs itself again through runuser as a system user of the
// tests' own, made on first use, from a copy of itself and of the programs
// it names in a folder every user can read (the build may lie under a folder
// the user cannot enter, such as /root). The copies keep the build's layout
// (bin/ and share/tidewatch/ beside it), so that activityctl finds the
// extension and the data beside it as it does in the build. Each copy's
// path reaches the program again in the environment variable named for it.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr const char* islandTestUser = "tidewatch-island-test";
inline constexpr const char* asTestUserMark = "TIDEWATCH_AS_TEST_USER";

// True where the program should run itself again as the test user: as
// root, unless it only lists its tests (as the build does, to register them).
inline bool shouldRunAsTestUser(int argc = 0, char** argv = nullptr)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests"))
            return false;
    return ::getuid() == 0 && !std::getenv(asTestUserMark);
}

namespace as_test_user {

inline int run(std::vector<std::string> args)
{
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string found(const char* program, const char* fallback)
{
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (std::string path = std::string(dir) + "/" + program; ::access(path.c_str(), X_OK) == 0)
            return path;
    return fallback;
}

} // namespace as_test_user

// Runs this program (argv) again as the test user, with `programs` copied
// beside it: each pair is (environment variable, path in the build). Returns
// the run's exit status.
inline int runAsTestUser(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& programs)
{
    namespace fs = std::filesystem;
    using as_test_user::found;
    // Tests run side by side may all find the user missing; useradd takes
    // the user database's lock, and whoever does not get it tries again.
    for (int attempt = 0; !::getpwnam(islandTestUser); ++attempt) {
        if (attempt == 50) {
            std::fprintf(stderr, "cannot make the test user %s\n", islandTestUser);
            return 1;
        }
        if (attempt > 0)
            ::usleep(200'000);
        as_test_user::run({found("useradd", "/usr/sbin/useradd"), "--system", "--user-group", "--no-create-home",
            "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", islandTestUser});
    }
    char pattern[] = "/tmp/tidewatch-as-test-user-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path stage = pattern, bin = stage / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::vector<std::string> environment {std::string(asTestUserMark) + "=1", "HOME=" + stage.string()};
    std::vector<std::pair<std::string, fs::path>> copies {{"", self}};
    for (auto& [name, path] : programs)
        copies.emplace_back(name, path);
    for (auto& [name, path] : copies) {
        fs::copy_file(path, bin / path.filename(), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy %s for the test user: %s\n", path.c_str(), ec.message().c_str());
            fs::remove_all(stage, ec);
            return 1;
        }
        ::chmod((bin / path.filename()).c_str(), 0755);
        if (!name.empty())
            environment.push_back(name + "=" + (bin / path.filename()).string());
    }
    // A sanitizer's suppressions, where the user can read them.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
        std::string options = lsan;
        const std::string key = "suppressions=";
        if (auto at = options.find(key); at != std::string::npos) {
            const auto end = options.find(':', at);
            const fs::path file = options.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
            fs::copy_file(file, stage / "lsan.supp", fs::copy_options::overwrite_existing, ec);
            if (!ec)
                options.replace(at + key.size(), file.string().size(), (stage / "lsan.supp").string());
        }
        environment.push_back("LSAN_OPTIONS=" + options);
    }
    // The build's data, where activityctl and the extension look for it.
    if (!programs.empty()) {
        const fs::path data = fs::path(programs.front().second).parent_path().parent_path() / "share" / "tidewatch";
        if (fs::exists(data, ec))
            fs::copy(data, stage / "share" / "tidewatch", fs::copy_options::recursive, ec);
    }
    for (auto it = fs::recursive_directory_iterator(stage, ec); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory())
            ::chmod(it->path().c_str(), (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644);
        else
            ::chmod(it->path().c_str(), 0755);
    ::chmod(stage.c_str(), 0755);
    ::chmod(bin.c_str(), 0755);

    std::vector<std::string> args {found("runuser", "/usr/sbin/runuser"), "-u", islandTestUser, "--", found("env", "/usr/bin/env")};
    args.insert(args.end(), environment.begin(), environment.end());
    args.push_back((bin / self.filename()).string());
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const int status = as_test_user::run(args);
    fs::remove_all(stage, ec);
    return status;
}

} // namespace test_support
