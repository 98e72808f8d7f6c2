#pragma once
// A file opened by path, in place of Foundation's file handles and
// whole-file reads.
//
// Opening can fail, so it goes through a factory that answers with the open
// file or the reason it could not be opened; there is never a half-open
// File. Every open is close-on-exec, never makes a terminal the controlling
// one and never blocks: a FIFO or a device at the path opens at once (or
// fails) instead of waiting for a peer, and the caller looks at what it got
// through status() before reading from it.
//
// The descriptor is closed when the File goes away.

#include "Foundation/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Why a file operation failed.
struct FileError {
    enum class Kind {
        system, // the system refused; `code` is its errno
        notRegularFile, // a folder, a FIFO, a device, a socket where a plain file was wanted
        tooLarge, // a regular file holding more than the caller's bound
    };
    Kind kind = Kind::system;
    int code = 0;

    // A plain description: the system's text for its errors.
    std::string description() const;

    bool operator==(const FileError&) const = default;
};

// A value, or the error that kept it from being made.
template<class T> using FileResult = Result<T, FileError>;

// What a path or an open descriptor is, as the system reports it.
struct FileStatus {
    enum class Type { regular, directory, symbolicLink, other };
    Type type = Type::other;
    std::uintmax_t size = 0;
};

class File {
public:
    enum class Mode {
        // An existing file, for reading.
        read,
        // An existing file, each write landing at its end; never creates
        // one and never truncates.
        appendExisting,
        // A new file, created here; fails where anything (a link included)
        // already has the name.
        createExclusive,
    };

    enum class Links {
        follow, // a symbolic link at the path opens what it points to
        refuse, // a symbolic link at the path fails to open (ELOOP)
    };

    // The file at `path` opened in `mode`. A new file of createExclusive
    // gets `permissions` (less the umask).
    static FileResult<File> open(
        const std::filesystem::path& path, Mode mode, Links links = Links::follow, mode_t permissions = 0644);

    // What is at `path` itself: a symbolic link is reported as one, with
    // the link's own size, never its target's.
    static FileResult<FileStatus> linkStatus(const std::filesystem::path& path);

    // Removes the directory entry at `path`: a file or a link (not what it
    // points to); never a folder. False where nothing was removed.
    static bool removeEntry(const std::filesystem::path& path);

    // The whole of a regular file of at most `limit` bytes, read without
    // blocking and never more than `limit` + 1 bytes, so that a file that
    // keeps growing is not read forever. Anything else at the path is
    // notRegularFile; a larger file is tooLarge.
    static FileResult<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit);

    File(File&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // What was opened (fstat): this is the file that reads and writes reach,
    // whatever the path names by now.
    FileResult<FileStatus> status() const;

    // Up to `limit` + 1 bytes from the current position to the end: more than
    // `limit` is tooLarge. Interrupted reads are resumed.
    FileResult<std::string> readAll(std::size_t limit);

    // All of `bytes`; an error where the file took less.
    std::optional<FileError> write(std::string_view bytes);

    int descriptor() const { return fd_; }

private:
    explicit File(int fd)
        : fd_(fd)
    {
    }
    int fd_ = -1;
};

} // namespace platform
