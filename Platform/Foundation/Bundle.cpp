/*
 * Finds the program's data folder and its helper programs from the running executable's own
 * location, so no installation prefix is fixed in the code. Each lookup builds a path for the
 * installed layout, checks it on disk, and otherwise falls back to a path that may not exist.
 */
#include "Foundation/Bundle.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// From GNUInstallDirs, relative to the folder of a program in bin/ and of one
// in libexec/tidewatch/ (the build defines them; these are the defaults).
#ifndef TIDEWATCH_BIN_TO_DATA
#define TIDEWATCH_BIN_TO_DATA "../share/tidewatch"
#endif
#ifndef TIDEWATCH_LIBEXEC_TO_DATA
#define TIDEWATCH_LIBEXEC_TO_DATA "../../share/tidewatch"
#endif
#ifndef TIDEWATCH_BIN_TO_LIBEXEC
#define TIDEWATCH_BIN_TO_LIBEXEC "../libexec/tidewatch"
#endif

bool isFolder(const fs::path& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const fs::path& path)
{
    struct stat st { };
    // One execute bit for anyone is enough; whether this process may run the file is not checked.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

fs::path programFolder()
{
    return Bundle::executablePath().parent_path();
}

} // namespace

fs::path Bundle::executablePath()
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

fs::path Bundle::resourcePath()
{
    const fs::path folder = programFolder();
    if (folder.empty())
        return fs::path(TIDEWATCH_BIN_TO_DATA).lexically_normal();
    // With the default, a program in /usr/bin gets /usr/share/tidewatch.
    const fs::path fromBin = (folder / TIDEWATCH_BIN_TO_DATA).lexically_normal();
    if (isFolder(fromBin))
        return fromBin;
    // A program in /usr/libexec/tidewatch goes up two levels to reach the same
    // /usr/share/tidewatch. When neither folder exists, the path reckoned from bin is returned.
    const fs::path fromLibexec = (folder / TIDEWATCH_LIBEXEC_TO_DATA).lexically_normal();
    return isFolder(fromLibexec) ? fromLibexec : fromBin;
}

fs::path Bundle::auxiliaryExecutablePath(std::string_view name)
{
    const fs::path folder = programFolder();
    if (folder.empty())
        return fs::path(name);
    const fs::path installed = (folder / TIDEWATCH_BIN_TO_LIBEXEC / name).lexically_normal();
    return isExecutableFile(installed) ? installed : folder / name;
}

} // namespace platform
