/*
 * Runs ExtensionClient against small fixture programs and checks the answer it returns: a line of
 * JSON on success, otherwise no line and an error text. Between them the tests cover several
 * requests to one client, an extension started anew, and failures, which are read from the answer.
 */
#include "Extension/ExtensionClient.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;
using platform::extension::ExtensionClient;

namespace {
std::string fixture(const char* name)
{
    return std::string(EXTENSION_FIXTURES) + "/" + name;
}
} // namespace

TEST(ExtensionClient, SendsOneRequestALineAndReadsOneAnswerALine)
{
    ExtensionClient client(fixture("echo-extension"));
    // The second title reaches the JSON as second \"quoted\", so the quotes are escaped once there
    // and parse back to plain ones. Both sides are compared as parsed values, so spacing does not
    // matter.
    for (const char* title : {"first", "second \\\"quoted\\\""}) {
        std::string state = std::string(R"({"title":")") + title + R"("})";
        auto answer = client.presentations(R"({"name":"x"})", state);
        ASSERT_TRUE(answer.line) << answer.error;
        json::value seen = json::parse(*answer.line).at("seen");
        EXPECT_EQ(seen.at("attributes"), json::parse(R"({"name":"x"})"));
        EXPECT_EQ(seen.at("contentState"), json::parse(state));
    }
}

TEST(ExtensionClient, StartsTheExtensionAgainAfterItEnded)
{
    ExtensionClient client(fixture("one-shot-extension"));
    auto first = client.presentations("{}", "{}");
    ASSERT_TRUE(first.line) << first.error;
    auto second = client.presentations("{}", "{}");
    ASSERT_TRUE(second.line) << second.error;
    // Differing process ids show that the second answer came from a new process.
    EXPECT_NE(json::parse(*first.line).at("pid"), json::parse(*second.line).at("pid"));
}

TEST(ExtensionClient, ReportsAnExtensionThatIsMissingSilentOrGivenBadRecords)
{
    // The short limit keeps the wait for an answer that never comes to about 200 ms.
    ExtensionClient silent(fixture("silent-extension"), std::chrono::milliseconds(200));
    auto late = silent.presentations("{}", "{}");
    EXPECT_FALSE(late.line);
    EXPECT_EQ(late.error, "the widget extension did not answer in time");

    ExtensionClient missing(fixture("no-such-extension"));
    auto none = missing.presentations("{}", "{}");
    EXPECT_FALSE(none.line);
    EXPECT_NE(none.error.find("no-such-extension"), std::string::npos);

    ExtensionClient echo(fixture("echo-extension"));
    // Each call spoils one record and leaves the other valid, so both arguments are checked
    // separately; an empty text is not valid JSON either.
    EXPECT_FALSE(echo.presentations("{not json", "{}").line);
    EXPECT_FALSE(echo.presentations("{}", "").line);
}
