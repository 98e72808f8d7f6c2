#pragma once
// A folder of a test's own under the temporary directory, removed with
// everything in it when the test's scope ends, so no test leaves files
// behind or sees another's, and tests run in parallel.

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TemporaryFolder {
public:
    // `stem` names the folder (stem-XXXXXX) so a leftover shows whose it was.
    explicit TemporaryFolder(std::string_view stem = "test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes `text` to `relative` in the folder, making the folders above it,
    // executable by its owner when asked; returns the file's path.
    std::filesystem::path write(
        const std::filesystem::path& relative, std::string_view text, bool executable = false) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readText(const std::filesystem::path& file);

} // namespace test_support
