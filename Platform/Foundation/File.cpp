#include "Foundation/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

FileError systemError(int code = errno)
{
    return FileError {FileError::Kind::system, code};
}

FileStatus statusOf(const struct stat& st)
{
    FileStatus status;
    if (S_ISREG(st.st_mode))
        status.type = FileStatus::Type::regular;
    else if (S_ISDIR(st.st_mode))
        status.type = FileStatus::Type::directory;
    else if (S_ISLNK(st.st_mode))
        status.type = FileStatus::Type::symbolicLink;
    status.size = st.st_size < 0 ? 0 : static_cast<std::uintmax_t>(st.st_size);
    return status;
}

int flagsOf(File::Mode mode)
{
    switch (mode) {
    case File::Mode::read:
        return O_RDONLY;
    case File::Mode::appendExisting:
        return O_WRONLY | O_APPEND;
    case File::Mode::createExclusive:
        // O_EXCL with O_CREAT never follows a link: one at the path is EEXIST.
        return O_WRONLY | O_APPEND | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

} // namespace

std::string FileError::description() const
{
    switch (kind) {
    case Kind::system:
        return std::strerror(code);
    case Kind::notRegularFile:
        return "not a regular file";
    case Kind::tooLarge:
        return "file too large";
    }
    return "unknown error";
}

FileResult<File> File::open(const std::filesystem::path& path, Mode mode, Links links, mode_t permissions)
{
    // Non-blocking so that a FIFO (which would wait for a writer) or a
    // device opens at once; no controlling terminal whatever the path names.
    int flags = flagsOf(mode) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    // A read leaves the file's access time alone where the file is ours
    // (elsewhere the system refuses to): a file that is read each time it
    // changes would otherwise have its inode written each time too, and the
    // journal commit of the next fsync by anyone on that file system waits
    // for it.
    if (mode == Mode::read)
        flags |= O_NOATIME;
    for (;;) {
        const int fd = ::open(path.c_str(), flags, permissions);
        if (fd >= 0)
            return File(fd);
        if (errno == EPERM && (flags & O_NOATIME)) {
            flags &= ~O_NOATIME;
            continue;
        }
        if (errno != EINTR)
            return systemError();
    }
}

FileResult<FileStatus> File::linkStatus(const std::filesystem::path& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return systemError();
    return statusOf(st);
}

bool File::removeEntry(const std::filesystem::path& path)
{
    return ::unlink(path.c_str()) == 0;
}

FileResult<std::string> File::readRegularFile(const std::filesystem::path& path, std::size_t limit)
{
    auto file = open(path, Mode::read);
    if (!file)
        return file.error();
    const auto status = file->status();
    if (!status)
        return status.error();
    if (status->type != FileStatus::Type::regular)
        return FileError {FileError::Kind::notRegularFile, 0};
    if (status->size > limit)
        return FileError {FileError::Kind::tooLarge, 0};
    // A read of a regular file comes back with less than it asked for only
    // at the end of the file (signals that are not fatal do not cut it
    // short), so a read that asked for a byte more than the size fstat gave
    // and came back short is the whole file: no second read to see the end.
    // A file that grew since the look is read on, to the bound; one that
    // came back short of its size (it shrank, or its file system tells
    // sizes loosely), and one whose size says nothing (a pseudo-file gives
    // 0), are read until a read returns nothing.
    const std::size_t size = static_cast<std::size_t>(status->size);
    const bool sizeTells = size > 0;
    std::string bytes(size + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(file->descriptor(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError();
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
        if (have < bytes.size()) {
            if (sizeTells && have >= size)
                break;
            continue;
        }
        if (have > limit)
            return FileError {FileError::Kind::tooLarge, 0};
        bytes.resize(std::min(limit + 1, std::max(bytes.size() * 2, std::size_t {4096})));
    }
    bytes.resize(have);
    return bytes;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileResult<FileStatus> File::status() const
{
    struct stat st { };
    if (::fstat(fd_, &st) != 0)
        return systemError();
    return statusOf(st);
}

FileResult<std::string> File::readAll(std::size_t limit)
{
    std::string bytes;
    char buffer[16384];
    // One byte past the bound tells a file that grew past it from one that
    // ends exactly there.
    while (bytes.size() <= limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - bytes.size());
        const ssize_t n = ::read(fd_, buffer, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError();
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return FileError {FileError::Kind::tooLarge, 0};
}

std::optional<FileError> File::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError();
        if (n == 0)
            return systemError(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

} // namespace platform
