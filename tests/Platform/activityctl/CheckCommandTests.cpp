// activityctl check: what tidewatch does with a state file, or where and why
// the file does not read, from the real program.

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace json = boost::json;
using test_support::ChildProcess;
using Outcome = test_support::ChildOutcome;

namespace {

// Only the inner state object. The tests wrap it in the outer document with "show" and "state",
// and it also serves as the expected contentState and as the base of the oversized state, so a
// change here reaches all three tests.
const std::string goodState = R"({"mode":"build","symbol":"hammer","trail":"3/7","title":"Building Quenlark",)"
                              R"("lines":[],"tint":"orange","actions":[{"title":"Stop","symbol":"stop","url":"q://stop"}]})";

class CheckCommand : public ::testing::Test {
protected:
    // Runs the program as a child process and hands back its exit status and both output streams.
    // XDG_RUNTIME_DIR points into this test's own folder, so the result does not hang on what the
    // user's session keeps there.
    Outcome check(const std::string& file, bool asJson = false)
    {
        std::vector<std::string> args {ACTIVITYCTL, "check", file};
        if (asJson)
            args.push_back("--json");
        return ChildProcess::run(args, {.environment = {"XDG_RUNTIME_DIR=" + folder_.path().string()}});
    }

    test_support::TemporaryFolder folder_ {"activityctl-check"};
};

} // namespace

TEST_F(CheckCommand, SaysWhatTidewatchDoesWithAFileThatReads)
{
    // Each way to hide is tried alone: show false beside a complete state, then show true beside a
    // null one. The texts are compared whole, the final newline included.
    const struct {
        const char* name;
        std::string document;
        const char* says;
    } cases[] = {
        {"a state to show", R"({"show": true, "state": )" + goodState + "}", "shows \"Building Quenlark\"\n"},
        {"show false, the state unused", R"({"show": false, "state": )" + goodState + "}", "hides the activity\n"},
        {"no state", R"({"show": true, "state": null})", "hides the activity\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = check(folder_.write("state.json", c.document).string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CheckCommand, AFileThatDoesNotReadIsOneLineNamingWhereAndExit2)
{
    // Differs from the good state in the length of its title alone, 5000 characters. Every key is
    // there with its right type, so what is refused is the content and not the form.
    auto bigState = json::parse(goodState).as_object();
    bigState["title"] = std::string(5000, 'x');
    const struct {
        const char* name;
        std::string file;
        std::string says;
    } cases[] = {
        {"an action's url null",
            folder_
                .write("null-url.json",
                    R"({"show": true, "state": {"mode": "m", "symbol": "s", "trail": "t", "title": "T", "lines": [],
                        "tint": "blue", "actions": [{"title": "a", "symbol": "s", "url": "x"},
                                                    {"title": "b", "symbol": "s", "url": null}]}})")
                .string(),
            "state.actions[1].url: a text is needed here, found null"},
        {"not JSON", folder_.write("broken.json", "{\"show\": true,\n\n \"state\": nul }").string(),
            "line 3, column 11: not JSON"},
        {"no file", (folder_ / "missing.json").string(), "tidewatch ends its activity and quits"},
        {"past the helper's bound",
            folder_.write("large.json", R"({"show": false})" + std::string(1 << 20, ' ')).string(),
            "larger than a state file may be (1 MiB); tidewatch ignores it"},
        {"content the service refuses",
            folder_.write("heavy.json", json::serialize(json::object {{"show", true}, {"state", bigState}})).string(),
            "state: the service refuses it: The content state is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = check(c.file);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match at the very start only, which makes this a test for the
        // prefix.
        EXPECT_EQ(r.err.rfind("activityctl: " + c.file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline keeps the message to one line, whatever the JSON parser or the
        // service put into it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(CheckCommand, JsonGivesTheSameAsAnObject)
{
    const std::string shown = folder_.write("shown.json", R"({"show": true, "state": )" + goodState + "}");
    Outcome good = check(shown, true);
    ASSERT_EQ(good.status, 0) << good.err;
    const json::object verdict = json::parse(good.out).as_object();
    EXPECT_EQ(verdict.at("file").as_string(), shown);
    EXPECT_EQ(verdict.at("reads"), true);
    EXPECT_EQ(verdict.at("does"), "show");
    EXPECT_EQ(verdict.at("title"), "Building Quenlark");
    // Parsed values are compared, so the order of keys and the spacing of the output do not
    // matter.
    EXPECT_EQ(verdict.at("contentState"), json::parse(goodState));
    EXPECT_FALSE(verdict.contains("error"));

    // Lacks the trail and nothing else. Its path is pasted into the expected JSON below without
    // escaping, which works as long as the folder's path holds no quote or backslash.
    const std::string trailless = folder_.write("trailless.json",
        R"({"show": true, "state": {"mode": "m", "symbol": "s", "title": "T", "lines": [], "tint": "b", "actions": []}})");
    Outcome bad = check(trailless, true);
    EXPECT_EQ(bad.status, 2);
    // With --json a failure goes to standard output as well, and only the exit status stays as it
    // is without the option.
    EXPECT_EQ(bad.err, "");
    EXPECT_EQ(json::parse(bad.out),
        json::parse(R"({"file": ")" + trailless + R"(", "reads": false, "does": "ignore",
            "message": "state.trail: missing",
            "error": {"at": "state.trail", "line": null, "column": null, "problem": "missing"}})"));

    // The text ends after 11 characters, so column 12 is the place just past its end, where the
    // rest of true should follow.
    Outcome notJson = check(folder_.write("cut.json", "{\"show\": tr"), true);
    EXPECT_EQ(notJson.status, 2);
    const json::object error = json::parse(notJson.out).at("error").as_object();
    EXPECT_EQ(error.at("line"), 1);
    EXPECT_EQ(error.at("column"), 12);
}
