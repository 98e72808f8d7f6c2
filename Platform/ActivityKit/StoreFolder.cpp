#include "ActivityKit/StoreFolder.h"

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace fs = std::filesystem;

fs::path ActivityStore::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st { };
        fs::path dir(runtime);
        if (dir.is_absolute() && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(runtime, W_OK | X_OK) == 0)
            return dir / "live-activities";
    }
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home / ".local" / "state" / "live-activities";
}

namespace store {

namespace {
[[noreturn]] void refuseFolder(const fs::path& folder, const std::string& why)
{
    throw sqlite::Failure("the folder " + folder.string() + " " + why);
}
} // namespace

void prepareFolder(const fs::path& folder)
{
    // The fallback's parents (~/.local/state) may be missing on a fresh account.
    std::error_code ec;
    fs::path parent = folder.parent_path();
    if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec)
            refuseFolder(parent, "cannot be created: " + ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700); // the umask may have taken bits away
    } else if (errno != EEXIST) {
        refuseFolder(folder, std::string("cannot be created: ") + std::strerror(errno));
    }
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        refuseFolder(folder, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        refuseFolder(folder, "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuseFolder(folder, "is not a folder");
    if (st.st_uid != ::geteuid())
        refuseFolder(folder, "belongs to another user");
}

} // namespace store
} // namespace platform
