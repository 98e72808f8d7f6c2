// The C client library against the real tidewatch, observed through
// `activityctl list --json` on a store of the test's own.

#include "tidewatch.h"

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>

namespace json = boost::json;
namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::eventually;

namespace {

// Gives each test its own runtime folder and state file. Members are built in declaration order
// and destroyed in reverse, so folder_ must stay first: runtime_ and state_ are made from its
// path.
class ClientLibrary : public ::testing::Test {
protected:
    // The titles and trails that activityctl lists now.
    std::vector<std::pair<std::string, std::string>> listed()
    {
        auto r = ChildProcess::run({ACTIVITYCTL, "list", "--json"});
        std::vector<std::pair<std::string, std::string>> out;
        // A failed run gives an empty list rather than a parse error, so a caller that polls
        // simply tries again.
        if (r.status != 0)
            return out;
        const json::value activities = json::parse(r.out);
        for (const auto& a : activities.as_array()) {
            const auto& state = a.at("contentState");
            out.emplace_back(state.at("title").as_string(), state.at("trail").as_string());
        }
        return out;
    }

    // Polls because the helper follows the state file, so the listing can lag behind a successful
    // show. The whole list must equal this one pair; a leftover or second activity makes it fail.
    bool listedAs(const std::string& title, const std::string& trail)
    {
        return eventually([&] { return listed() == decltype(listed()) {{title, trail}}; });
    }

    // Signal 0 delivers nothing and just tests that the process exists. The pid > 0 guard matters
    // because kill(0, 0) addresses the caller's own process group and would succeed. A child that
    // has exited but was not yet reaped still counts as alive.
    bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    void setRequired(tidewatch_activity* a, const char* title)
    {
        tidewatch_set(a, TIDEWATCH_MODE, "build");
        tidewatch_set(a, TIDEWATCH_SYMBOL, "hammer");
        tidewatch_set(a, TIDEWATCH_TRAIL, "1/3");
        tidewatch_set(a, TIDEWATCH_TITLE, title);
        tidewatch_set(a, TIDEWATCH_TINT, "orange");
    }

    test_support::TemporaryFolder folder_ {"client-c"};
    test_support::ScopedEnvironmentVariable runtime_ {"XDG_RUNTIME_DIR", folder_.path().string()};
    // Unset, so that a value from the developer's own environment cannot choose the helper; a test
    // that needs one sets it itself.
    test_support::ScopedEnvironmentVariable helperVariable_ {"TIDEWATCH", std::nullopt};
    fs::path state_ = folder_ / "app/state.json";
};

} // namespace

TEST_F(ClientLibrary, ShowsUpdatesHidesAndEndsAnActivityThroughTheHelper)
{
    tidewatch_activity* a = nullptr;
    tidewatch_error error;
    ASSERT_EQ(tidewatch_open(state_.c_str(), TIDEWATCH_BIN, &a, &error), TIDEWATCH_OK) << error.message;
    setRequired(a, "Building");
    tidewatch_add_line(a, "doc", "main.c", "C", nullptr);
    ASSERT_EQ(tidewatch_show(a, &error), TIDEWATCH_OK) << error.message;
    // Kept to prove later that hiding and showing again reuse this process, and that ending gets
    // rid of it.
    const int helper = tidewatch_helper_pid(a);
    EXPECT_TRUE(alive(helper));
    ASSERT_TRUE(listedAs("Building", "1/3"));

    // Replaced by a rename: no temporary file is left beside it.
    ASSERT_EQ(tidewatch_show_json(a,
                  R"({"mode":"build","symbol":"hammer","trail":"2/3","title":"Linking","lines":[],)"
                  R"("tint":"orange","actions":[{"title":"Stop","symbol":"stop","url":"q://stop"}]})",
                  &error),
        TIDEWATCH_OK)
        << error.message;
    // Waiting here first means the update has gone through before the folder is searched for
    // leftovers.
    EXPECT_TRUE(listedAs("Linking", "2/3"));
    for (const auto& entry : fs::directory_iterator(state_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".state.json.new."), std::string::npos) << entry.path();

    // Hidden, with the same helper still following the file; shown again.
    ASSERT_EQ(tidewatch_hide(a, &error), TIDEWATCH_OK) << error.message;
    EXPECT_TRUE(eventually([&] { return listed().empty(); }));
    EXPECT_TRUE(alive(helper));
    // Just the trail is set, yet the title expected below is "Linking" from the JSON, not
    // "Building" from the setters: a state shown as JSON becomes the one that later setters
    // change.
    tidewatch_set(a, TIDEWATCH_TRAIL, "3/3");
    ASSERT_EQ(tidewatch_show(a, &error), TIDEWATCH_OK) << error.message;
    EXPECT_EQ(tidewatch_helper_pid(a), helper);
    EXPECT_TRUE(listedAs("Linking", "3/3"));

    // Ended: the file removed, the helper reaped, nothing listed.
    ASSERT_EQ(tidewatch_end(a, &error), TIDEWATCH_OK) << error.message;
    // None of these checks poll, so tidewatch_end may not return until the file is gone, the
    // helper is reaped and the service has dropped the activity.
    EXPECT_FALSE(fs::exists(state_));
    EXPECT_EQ(tidewatch_helper_pid(a), 0);
    EXPECT_FALSE(alive(helper));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(tidewatch_close(a, &error), TIDEWATCH_OK);
}

TEST_F(ClientLibrary, ABadStateIsRefusedWithWhereAndWhyAndChangesNothing)
{
    tidewatch_activity* a = nullptr;
    tidewatch_error error;
    ASSERT_EQ(tidewatch_open(state_.c_str(), TIDEWATCH_BIN, &a, &error), TIDEWATCH_OK) << error.message;

    // Each message names the place first, then the reason. In the "not JSON" case the second line
    // is a space, "m" in quotes, a comma and the brace, so the brace stands at column 6, counted
    // from 1.
    const struct {
        const char* name;
        const char* json; // none: through the setters, with no title set
        const char* says;
    } cases[] = {
        {"a required text never set", nullptr, "state.title: missing"},
        {"an action's url null",
            R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[],"tint":"b",)"
            R"("actions":[{"title":"a","symbol":"s","url":null}]})",
            "state.actions[0].url: a text is needed here, found null"},
        {"a list missing", R"({"mode":"m","symbol":"s","trail":"t","title":"T","tint":"b","actions":[]})",
            "state.lines: missing"},
        {"not JSON", "{\"mode\":\n \"m\",}", "line 2, column 6: not JSON"},
        {"not an object", "[1]", "state: an object or null is needed here, found a list"},
        {"null", "null", "state: an object is needed here, found null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the required texts except the title, which must not have been set on this handle
        // before; that is why setRequired comes after the loop.
        if (!c.json)
            for (auto field : {TIDEWATCH_MODE, TIDEWATCH_SYMBOL, TIDEWATCH_TRAIL, TIDEWATCH_TINT})
                tidewatch_set(a, field, "x");
        const int r = c.json ? tidewatch_show_json(a, c.json, &error) : tidewatch_show(a, &error);
        EXPECT_EQ(r, TIDEWATCH_ESTATE);
        EXPECT_EQ(error.code, TIDEWATCH_ESTATE);
        EXPECT_STREQ(error.message, c.says);
    }
    // As activityctl check words it for the same state.
    setRequired(a, std::string(5000, 'x').c_str());
    // The title gives 5000 bytes and the rest of the compact JSON 99, hence 5099. With these other
    // texts a plain ASCII title of 3997 bytes would just reach 4096.
    EXPECT_EQ(tidewatch_show(a, &error), TIDEWATCH_ESTATE);
    EXPECT_STREQ(error.message,
        "state: the service refuses it: The content state is 5099 bytes in its JSON form; at most 4096 bytes "
        "are allowed.");
    // The byte E9 opens a three-byte sequence in UTF-8, but the text ends there. The refusal is
    // expected from tidewatch_show, not from the setter.
    setRequired(a, "caf\xe9"); // Latin-1, not UTF-8
    EXPECT_EQ(tidewatch_show(a, &error), TIDEWATCH_ESTATE);
    EXPECT_STREQ(error.message, "a text of the state is not UTF-8");

    // After all these refusals there must be no state file and no helper; a pid of 0 means none is
    // running.
    EXPECT_FALSE(fs::exists(state_));
    EXPECT_EQ(tidewatch_helper_pid(a), 0);
    EXPECT_EQ(tidewatch_set(a, TIDEWATCH_TITLE, nullptr), TIDEWATCH_EINVAL); // required: no NULL
    EXPECT_EQ(tidewatch_close(a, &error), TIDEWATCH_OK);
}

TEST_F(ClientLibrary, FindsTheHelperBesideItselfOrWhereToldAndSaysWhenItCannot)
{
    tidewatch_activity* a = nullptr;
    tidewatch_error error;
    // The build is laid out as an installation: lib/ beside bin/.
    ASSERT_EQ(tidewatch_open(state_.c_str(), nullptr, &a, &error), TIDEWATCH_OK) << error.message;
    setRequired(a, "Found beside the library");
    ASSERT_EQ(tidewatch_show(a, &error), TIDEWATCH_OK) << error.message;
    EXPECT_TRUE(listedAs("Found beside the library", "1/3"));
    // Closes without a call to tidewatch_end, and the listing must be empty at once: closing also
    // takes the activity down.
    EXPECT_EQ(tidewatch_close(a, &error), TIDEWATCH_OK);
    EXPECT_TRUE(listed().empty());

    // The helper beside the library was found a moment ago, so this failure shows that the
    // variable takes precedence and that a wrong value is reported, not passed over.
    helperVariable_.set((folder_ / "nowhere/tidewatch").string());
    EXPECT_EQ(tidewatch_open(state_.c_str(), nullptr, &a, &error), TIDEWATCH_EHELPER);
    // The variable a still held the closed handle, so this proves that a failed open overwrites it
    // with null.
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(std::string(error.message).find("nowhere/tidewatch"), std::string::npos) << error.message;
    helperVariable_.set(TIDEWATCH_BIN);
    EXPECT_EQ(tidewatch_open(state_.c_str(), nullptr, &a, &error), TIDEWATCH_OK) << error.message;
    EXPECT_EQ(tidewatch_close(a, &error), TIDEWATCH_OK);

    EXPECT_EQ(tidewatch_open("", nullptr, &a, &error), TIDEWATCH_EINVAL);
    // A plain file stands where a parent folder of the state file would have to be, so the folder
    // cannot be made.
    EXPECT_EQ(tidewatch_open(folder_.write("file", "").append("sub/state.json").c_str(), nullptr, &a, &error),
        TIDEWATCH_EIO);
}

TEST_F(ClientLibrary, AProgramInCDrivesTheActivity)
{
    // The program passes NULL as the helper, so the variable tells the library where it is. Its
    // input stays open because the program waits for a line after each of its first three steps.
    ChildProcess program({SHOW_FROM_C, state_.string()},
        {.environment = {"TIDEWATCH=" TIDEWATCH_BIN}, .interactive = true});
    // The program flushes each word and then blocks on input, so the state holds still while the
    // test looks at the service.
    ASSERT_EQ(program.readLine(), "shown") << program.standardOutput();
    EXPECT_TRUE(listedAs("Built from C", "1/2"));
    program.send("\n");
    ASSERT_EQ(program.readLine(), "updated");
    EXPECT_TRUE(listedAs("Built from C", "2/2"));
    program.send("\n");
    ASSERT_EQ(program.readLine(), "hidden");
    EXPECT_TRUE(eventually([&] { return listed().empty(); }));
    program.send("\n");
    // The program reaches "ended" through tidewatch_close alone, so the missing state file below
    // is the work of closing. Its failure paths return 1, so status 0 means every step succeeded.
    ASSERT_EQ(program.readLine(), "ended") << program.standardOutput();
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(fs::exists(state_));
    EXPECT_TRUE(program.standardError().empty()) << program.standardError();
}
