// The store shared between processes: what one process requests another
// lists, also after the first was killed, and two processes writing at once
// lose nothing.

#include "ActivityKit/ActivityStore.h"

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Drops every trailing line ending, so an id taken from a child's output can be compared with one
// from the store. Text that is empty or all line endings becomes empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

TEST(StoreProcesses, ActivityOutlivesAKilledProcess)
{
    TemporaryFolder temp("activitykit");
    auto folder = (temp.path() / "live-activities").string();
    ChildProcess writer({STORE_WRITER, folder, "Kept", "0", "hold"});
    ASSERT_TRUE(writer.started());
    // Waiting for the printed id makes sure the request was made before the kill. A timeout turns
    // into an empty id, so the next assertion reports the writer's error output.
    std::string id = trimmed(writer.readLine(60s).value_or(""));
    ASSERT_FALSE(id.empty()) << writer.standardError();
    writer.kill(SIGKILL);
    // Death by signal is reported as 128 plus the signal number, here 137. It proves that the
    // writer was still running and did not exit by itself.
    EXPECT_EQ(writer.wait(60s), 128 + SIGKILL);

    ActivityStore store(folder);
    auto listed = store.activities("Kept");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, id);
    EXPECT_EQ(listed[0].contentState, R"({"text":"Kept-kept"})");
    EXPECT_EQ(listed[0].attributes, R"({"name":"writer"})");
}

TEST(StoreProcesses, TwoWritersAtOnceLoseNothing)
{
    TemporaryFolder temp("activitykit");
    auto folder = (temp.path() / "live-activities").string();
    constexpr int count = 150;
    ChildProcess a({STORE_WRITER, folder, "Left", std::to_string(count)});
    ChildProcess b({STORE_WRITER, folder, "Right", std::to_string(count)});
    // Both writers are launched before either is waited for, so that their writes can overlap.
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    EXPECT_EQ(a.wait(120s), 0) << a.standardError();
    EXPECT_EQ(b.wait(120s), 0) << b.standardError();
    std::string idA = trimmed(a.standardOutput());
    std::string idB = trimmed(b.standardOutput());

    ActivityStore store(folder);
    auto listed = store.listed();
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> kept {listed[0].id, listed[1].id};
    EXPECT_EQ(kept, (std::set<std::string> {idA, idB}));

    // Every request and every end of both writers is in the journal, with
    // distinct ids and increasing sequence numbers.
    std::map<std::string, int> requests, ends;
    std::set<std::string> ids;
    // Starting at zero also requires the first sequence number to be positive.
    std::int64_t lastSeq = 0;
    for (const auto& e : store.journal()) {
        EXPECT_GT(e.seq, lastSeq);
        lastSeq = e.seq;
        if (e.event == "request") {
            ++requests[e.type];
            ids.insert(*e.id);
        } else if (e.event == "end") {
            ++ends[e.type];
        }
    }
    // Each writer makes 151 requests and 150 ends, which leaves the one activity it still has
    // listed.
    EXPECT_EQ(requests["Left"], count + 1);
    EXPECT_EQ(requests["Right"], count + 1);
    EXPECT_EQ(ends["Left"], count);
    EXPECT_EQ(ends["Right"], count);
    // Two writers with 151 requests each must give 302 different ids; a collision between them
    // would shrink the set.
    EXPECT_EQ(ids.size(), 2u * (count + 1));
}

} // namespace
