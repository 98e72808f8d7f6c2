// The temporary folder of the shared test support; see TemporaryFolder.h.

#include "tests/Support/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace test_support {

TemporaryFolder::TemporaryFolder(std::string_view stem)
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string; on
    // success it holds the real path.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a folder like " + pattern);
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // With an error code, a failed removal is dropped; a filesystem exception leaving a destructor
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TemporaryFolder::write(const fs::path& relative, std::string_view text, bool executable) const
{
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (executable)
        fs::permissions(file, fs::perms::owner_all);
    return file;
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace test_support
