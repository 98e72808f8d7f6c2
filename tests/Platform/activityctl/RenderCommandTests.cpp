// activityctl render against a real state, through the real widget extension.

#include "ActivityKit/ActivityStore.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace json = boost::json;
namespace fs = std::filesystem;
using test_support::ChildProcess;
using Outcome = test_support::ChildOutcome;

namespace {

// Both sides of each comparison use one temporary folder: the test writes the state file or the
// store there, and the child programs are started with that folder as XDG_RUNTIME_DIR. The tests
// then judge a child by its exit status, standard output and standard error.
class RenderCommand : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so the folder and the path exist by the time
    // the file is written.
    void SetUp() override { writeState(state_); }

    void writeState(const json::value& state, bool show = true)
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a child reads it. Opening it truncates, so a second call
        // replaces the earlier state.
        std::ofstream(stateFile_) << json::serialize(json::object {{"show", show}, {"state", state}});
    }

    // Runs a program with this test's own XDG_RUNTIME_DIR, `input` on its
    // standard input.
    Outcome run(std::vector<std::string> args, const std::string& input = {})
    {
        return ChildProcess::run(
            std::move(args), {.environment = {"XDG_RUNTIME_DIR=" + folder_.string()}, .input = input});
    }

    Outcome render(std::vector<std::string> args)
    {
        // Put in front of the caller's arguments: render({id}) runs ACTIVITYCTL, "render", id.
        args.insert(args.begin(), {ACTIVITYCTL, "render"});
        return run(args);
    }

    // Members are initialised in the order they are declared, and the two paths below derive from
    // this one, so it has to stay first.
    test_support::TemporaryFolder temporary_ {"activityctl-render"};
    fs::path folder_ = temporary_.path();
    fs::path stateFile_ = folder_ / "state.json";
    // The J delimiter is needed: alert(1)" in the text contains the )" that would end a plain raw
    // string. The title carries markup, an ampersand and quotes so that the outline and the page
    // each have something to escape.
    json::value state_ = json::parse(R"J({
        "mode": "copy", "symbol": "bolt", "trail": "3/7", "title": "Export <b>report</b> & \"more\"",
        "lines": [{"symbol": "doc", "text": "report.pdf", "tag": "2 MB", "url": "https://example.com/r?a=1&b=2"},
                  {"symbol": "clock", "text": "about a minute"}],
        "tint": "orange",
        "actions": [{"title": "Cancel", "symbol": "xmark", "url": "javascript:alert(1)"}],
        "url": "tidewatch://island"})J");
};

} // namespace

TEST_F(RenderCommand, JsonIsTheExtensionsAnswerAsItGaveIt)
{
    Outcome r = render({"--state", stateFile_.string(), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A state file is drawn with the attributes tidewatch requests with.
    std::string request =
        json::serialize(json::object {{"attributes", {{"name", "Quenlark"}}}, {"contentState", state_}});
    Outcome direct = run({GLIMMERPANE}, request + "\n");
    ASSERT_EQ(direct.status, 0) << direct.err;
    // Compared as text, so key order, spacing and the final newline count as well as the values.
    EXPECT_EQ(r.out, direct.out);
    EXPECT_TRUE(json::parse(r.out).as_object().contains("lockScreen"));
    // The state holds no such name, so finding it here shows that it came from outside the state
    // file.
    EXPECT_EQ(json::parse(r.out).at("application").at("name"), "Quenlark");
}

TEST_F(RenderCommand, TextIsTheOutlineOfEveryPresentation)
{
    Outcome r = render({"--state", stateFile_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The needles are substrings, searched for without regard to their order. Leading spaces and
    // the trailing newline pin an entry's least indentation and the end of its line.
    for (const char* expected : {"lockScreen\n", "dynamicIsland\n", "    center\n", "  compactLeading\n",
             "  minimal\n", "Text(\"Export <b>report</b> & \\\"more\\\"\")",
             "Link(destination: \"https://example.com/r?a=1&b=2\")", "widgetURL: \"tidewatch://island\"",
             "  keylineTint: orange\n", ".background(white.opacity(0.15)"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(RenderCommand, HtmlIsOneInertPageWithEveryPresentation)
{
    Outcome r = render({"--state", stateFile_.string(), "--format", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(r.out.find("Export &lt;b&gt;report&lt;/b&gt; &amp; &quot;more&quot;"), std::string::npos);
    // The title holds this text raw, so finding it would mean markup from a state had reached the
    // page unescaped.
    EXPECT_EQ(r.out.find("<b>report"), std::string::npos);
    EXPECT_EQ(r.out.find("<script"), std::string::npos);
    // The state has three URLs, on a line, on an action and on the whole activity; none may become
    // a link.
    EXPECT_EQ(r.out.find("href"), std::string::npos);
    EXPECT_EQ(r.out.find("stylesheet"), std::string::npos); // nothing loaded from elsewhere
    for (const char* part : {"class=\"lock-screen\"", "island expanded", "island compact", "island minimal",
             "data-appearance=\"dark\"", "data-appearance=\"light\""})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST_F(RenderCommand, AnActivityInTheStoreDrawsLikeItsStateFile)
{
    // Declared outside the block because the store is destroyed at its end, before activityctl
    // opens the same folder; the id is all that outlives it.
    std::string id;
    {
        platform::ActivityStore store(folder_ / "live-activities");
        id = store
                 .request(
                     "IslandAttributes", R"({"name":"Quenlark"})", json::serialize(state_), std::nullopt, 0)
                 .id;
    }
    Outcome byId = render({id});
    ASSERT_EQ(byId.status, 0) << byId.err;
    Outcome byFile = render({"--state", stateFile_.string()});
    EXPECT_EQ(byId.out, byFile.out);

    // A hidden state is drawn all the same, with a note.
    writeState(state_, false);
    Outcome hidden = render({"--state", stateFile_.string()});
    EXPECT_EQ(hidden.status, 0);
    // Standard output stays identical to the visible state's, so the note can go to standard error
    // alone.
    EXPECT_EQ(hidden.out, byFile.out);
    EXPECT_NE(hidden.err.find("\"show\": false"), std::string::npos);
}

TEST_F(RenderCommand, BadInputIsOneLineOnStandardErrorAndANonZeroExit)
{
    // These are 12 characters, so the document ends at column 13, the column that the message
    // expected below names.
    std::ofstream(folder_ / "not-json") << "{\"show\": tru";
    std::ofstream(folder_ / "no-state") << R"({"show": true})";
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    // A valid state padded past the bound.
    std::ofstream(folder_ / "large") << json::serialize(json::object {{"show", true}, {"state", state_}})
                                     << std::string(1 << 20, ' ');
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The file named large holds 1,048,576 spaces besides its JSON, so it passes 1 MiB by the
    // length of that JSON. Whitespace after a document is valid, which leaves size as the reason
    // to refuse it.
    const std::vector<Case> cases = {
        {{"no-such-id"}, 2, "no activity has the id no-such-id"},
        {{"--state", (folder_ / "missing").string()}, 2, "cannot read"},
        {{"--state", (folder_ / "not-json").string()}, 2,
            "not-json: line 1, column 13: not JSON (it ends before the document does)"},
        {{"--state", (folder_ / "no-state").string()}, 2, "no-state: no state to draw; tidewatch hides the activity"},
        {{"--state", stateFile_.string(), "--format", "pdf"}, 2, "unknown format pdf"},
        {{"some-id", "--state", stateFile_.string()}, 2, "an activity id or --state FILE"},
        {{}, 2, "an activity id or --state FILE"},
        {{"--state"}, 2, "--state needs a value"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        // Read as strictly as the helper reads it: a regular file of at most
        // 1 MiB, opened without waiting for a FIFO's writer.
        {{"--state", folder_.string()}, 2, "not a regular file"},
        {{"--state", (folder_ / "fifo").string()}, 2, "not a regular file"},
        {{"--state=/dev/zero"}, 2, "not a regular file"},
        {{"--state", (folder_ / "large").string()}, 2, "larger than a state file may be (1 MiB)"},
    };
    for (const auto& c : cases) {
        Outcome r = render(c.args);
        // Adds the child's message to a failure below, which would otherwise not tell which case
        // of the loop it belongs to.
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find(c.says), std::string::npos);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }

    // A state that tidewatch does not read is the application's mistake,
    // told as check tells it, never the extension's.
    json::object broken = state_.as_object();
    // Changes a copy, leaving state_ intact. The key exists already, so its text is replaced by a
    // JSON null, and the path in the message, state.actions[0].url, leads to this element.
    broken["actions"].as_array()[0].as_object()["url"] = nullptr;
    writeState(broken);
    Outcome r = render({"--state", stateFile_.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "activityctl: " + stateFile_.string() + ": state.actions[0].url: a text is needed here, found null\n");
}
