// The store shared between processes: what one process requests another
// lists, also after the first was killed, and two processes writing at once
// lose nothing.

#include "ActivityKit/ActivityStore.h"

#include "tests/Platform/ActivityKit/Processes.h"
#include "tests/Platform/ActivityKit/TempFolder.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

TEST(StoreProcesses, ActivityOutlivesAKilledProcess)
{
    TempFolder temp;
    auto folder = (temp.path() / "live-activities").string();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    Child writer = spawnChild({STORE_WRITER, folder, "Kept", "0", "hold"});
    ASSERT_GT(writer.pid, 0);
    std::string id = trimmed(readAll(writer.out, deadline, true));
    ASSERT_FALSE(id.empty()) << readAll(writer.err, deadline);
    ::kill(writer.pid, SIGKILL);
    EXPECT_EQ(waitForExit(writer.pid, deadline), 128 + SIGKILL);
    ::close(writer.out);
    ::close(writer.err);

    ActivityStore store(folder);
    auto listed = store.activities("Kept");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, id);
    EXPECT_EQ(listed[0].contentState, R"({"text":"Kept-kept"})");
    EXPECT_EQ(listed[0].attributes, R"({"name":"writer"})");
}

TEST(StoreProcesses, TwoWritersAtOnceLoseNothing)
{
    TempFolder temp;
    auto folder = (temp.path() / "live-activities").string();
    constexpr int count = 150;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    Child a = spawnChild({STORE_WRITER, folder, "Left", std::to_string(count)});
    Child b = spawnChild({STORE_WRITER, folder, "Right", std::to_string(count)});
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    std::string idA = trimmed(readAll(a.out, deadline)), errA = readAll(a.err, deadline);
    std::string idB = trimmed(readAll(b.out, deadline)), errB = readAll(b.err, deadline);
    EXPECT_EQ(waitForExit(a.pid, deadline), 0) << errA;
    EXPECT_EQ(waitForExit(b.pid, deadline), 0) << errB;
    for (int fd : {a.out, a.err, b.out, b.err})
        ::close(fd);

    ActivityStore store(folder);
    auto listed = store.listed();
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> kept {listed[0].id, listed[1].id};
    EXPECT_EQ(kept, (std::set<std::string> {idA, idB}));

    // Every request and every end of both writers is in the journal, with
    // distinct ids and increasing sequence numbers.
    std::map<std::string, int> requests, ends;
    std::set<std::string> ids;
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
    EXPECT_EQ(requests["Left"], count + 1);
    EXPECT_EQ(requests["Right"], count + 1);
    EXPECT_EQ(ends["Left"], count);
    EXPECT_EQ(ends["Right"], count);
    EXPECT_EQ(ids.size(), 2u * (count + 1));
}

} // namespace
