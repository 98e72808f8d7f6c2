// What a confined process can and cannot do, tried by a probe that
// confines itself first: the whole confinement, and Landlock alone where
// the kernel has it.

#include "Sandbox/Sandbox.h"

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* action;
    const char* file; // a name in the test's folder, or none
    std::string expected; // the probe's line
};

class Confined : public ::testing::Test {
protected:
    void SetUp() override { folder.write("existing", "kept"); }

    // Runs each case in a probe of its own and checks what it saw.
    void expect(const char* layer, const std::vector<Case>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(layer) + " " + c.action);
            std::vector<std::string> arguments {SANDBOX_PROBE, layer, c.action};
            if (c.file)
                arguments.push_back((folder / c.file).string());
            const auto probe = ChildProcess::run(arguments);
            EXPECT_EQ(probe.status, 0) << probe.err;
            EXPECT_EQ(probe.out, c.expected + "\n") << probe.err;
        }
        // Whatever was refused left no trace.
        EXPECT_FALSE(fs::exists(folder / "new"));
        EXPECT_FALSE(fs::exists(folder / "folder"));
        EXPECT_FALSE(fs::exists(folder / "existing.renamed"));
        EXPECT_EQ(readText(folder / "existing"), "kept");
    }

    TemporaryFolder folder {"sandbox"};
};

TEST_F(Confined, ReadsAndWritesItsStandardStreamsButMakesNothingAndReachesNoOne)
{
    const std::string refused = "denied EPERM";
    expect("all",
        {
            {"read-file", "existing", "allowed"},
            {"list-folder", ".", "allowed"},
            {"write-stdout", nullptr, "allowed"},
            {"socket-inet", nullptr, refused},
            {"socket-unix", nullptr, refused},
            {"socketpair", nullptr, refused},
            {"create-file", "new", refused},
            {"open-for-writing", "existing", refused},
            {"truncate", "existing", refused},
            {"make-folder", "folder", refused},
            {"remove", "existing", refused},
            {"rename", "existing", refused},
            {"fork", nullptr, refused},
            {"exec", nullptr, refused},
            {"descriptor-flags", nullptr, "allowed"},
            {"dup-stderr", nullptr, refused},
        });
}

// A descriptor the starting process left open is no way out: it is closed
// before confinement, and no descriptor can be copied onto a standard
// stream's number to pass the write rule.
TEST_F(Confined, AnInheritedDescriptorCannotBeWrittenThroughAStandardStreamsNumber)
{
    folder.write("inherited", "");
    const auto probe =
        ChildProcess::run({SANDBOX_PROBE, "all", "write-through-inherited", (folder / "inherited").string()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.err.rfind("denied ", 0), 0u) << probe.err;
    EXPECT_EQ(readText(folder / "inherited"), "");
}

// Landlock holds on its own: behind the system-call filter it is what still
// stands should the filter let a call through.
TEST_F(Confined, LandlockAloneRefusesWritingTheFileSystemAndTcp)
{
    const int version = platform::sandbox::landlockVersion();
    if (version == 0)
        GTEST_SKIP() << "this kernel has no Landlock";
    const std::string refused = "denied EACCES";
    std::vector<Case> cases {
        {"read-file", "existing", "allowed"},
        {"list-folder", ".", "allowed"},
        {"socket-unix", nullptr, "allowed"}, // making a socket is not the file system's to refuse
        {"create-file", "new", refused},
        {"open-for-writing", "existing", refused},
        {"make-folder", "folder", refused},
        {"remove", "existing", refused},
        {"rename", "existing", refused},
        {"exec", nullptr, refused},
    };
    if (version >= 3)
        cases.push_back({"truncate", "existing", refused});
    if (version >= 4)
        cases.push_back({"connect-tcp", nullptr, refused});
    expect("landlock", cases);
}

} // namespace
