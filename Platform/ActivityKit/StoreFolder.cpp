/*
 * Chooses where the store lives and refuses a folder or database file that is not the user's own.
 * Each refusal is a sqlite::Failure with a readable reason, so callers meet it as they would a
 * failed SQLite call. checkDatabaseFile relies on prepareFolder having passed first: its answer
 * holds only while nobody else can write to the folder.
 */
#include "ActivityKit/StoreFolder.h"

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace fs = std::filesystem;

fs::path ActivityStore::defaultFolder()
{
    // With XDG_RUNTIME_DIR=/run/user/1000 the result is /run/user/1000/live-activities. A
    // relative, missing or unwritable directory is passed over for the home folder, without an
    // error.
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

std::string modeText(mode_t mode)
{
    // The mask leaves at most four octal digits, so the text and its terminator take five bytes:
    // 0750 gives "0750".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

void prepareFolder(const fs::path& folder)
{
    // The fallback's parents (~/.local/state) may be missing on a fresh account.
    // Links above the folder are the system's business (many link /home).
    std::error_code ec;
    fs::path parent = folder.parent_path();
    if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec)
            refuseFolder(parent, "cannot be created: " + ec.message());
    }
    // Made first and examined afterwards, so a folder that another process creates at the same
    // moment is simply EEXIST and goes through the same checks. Whether it was made here matters
    // below: an existing folder's mode is judged but never changed, so 0750 is refused (0750 & 077
    // is 050).
    bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        refuseFolder(folder, std::string("cannot be created: ") + std::strerror(errno));
    struct stat st { };
    // lstat looks at the link itself; stat would follow it, and the symbolic link test could never
    // match.
    if (::lstat(folder.c_str(), &st) != 0)
        refuseFolder(folder, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        refuseFolder(folder, "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuseFolder(folder, "is not a folder");
    if (st.st_uid != ::geteuid())
        refuseFolder(folder, "belongs to another user");
    // Whoever can write to the folder can put a store of their own in it.
    if (st.st_mode & 077)
        refuseFolder(
            folder, "is open to other users (mode " + modeText(st.st_mode) + "); it must be private (0700)");
    // A folder made here may have lost owner bits to the umask.
    if ((st.st_mode & 0777) != 0700 && made && ::chmod(folder.c_str(), 0700) != 0)
        refuseFolder(folder, std::string("cannot be made private: ") + std::strerror(errno));
}

void checkDatabaseFile(const fs::path& file)
{
    struct stat st { };
    if (::lstat(file.c_str(), &st) != 0) {
        // Only a missing file passes; other errors leave its owner and kind unknown, so they are
        // refused.
        if (errno == ENOENT)
            return; // made when opened, by us
        throw sqlite::Failure(file.string() + " cannot be read: " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        throw sqlite::Failure(file.string() + " is a symbolic link");
    if (!S_ISREG(st.st_mode))
        throw sqlite::Failure(file.string() + " is not a regular file");
    if (st.st_uid != ::geteuid())
        throw sqlite::Failure(file.string() + " belongs to another user");
}

} // namespace store
} // namespace platform
