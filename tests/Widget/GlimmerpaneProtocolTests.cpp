// Runs the real extension process and talks to it as the platform does: a
// request a line in, an answer a line out, one at a time.

#include "Foundation/JsonWriter.h"
#include "Widget/IslandLive.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Widget/States.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;

namespace {

using test_support::ChildProcess;

// The extension as the platform starts it: requests on its standard input.
class Extension : public ChildProcess {
public:
    explicit Extension(std::vector<std::string> environment = {})
        : ChildProcess({GLIMMERPANE_BIN}, {.environment = std::move(environment), .interactive = true})
    {
    }
    void send(const std::string& line) { ASSERT_TRUE(ChildProcess::send(line + "\n")); }
    std::optional<std::string> readLine() { return ChildProcess::readLine(std::chrono::seconds(20)); }
    std::optional<int> waitForExit() { return wait(std::chrono::seconds(20)); }
};

std::string request(const ContentState& state)
{
    return platform::jsonText(
        json::object {{"attributes", IslandAttributes("Quenlark").write()}, {"contentState", state.write()}});
}

std::string expectedAnswer(const ContentState& state)
{
    auto drawn = IslandLive().body().presentations(IslandAttributes("Quenlark").write(), state.write());
    return platform::jsonText(std::get<platform::ui::ActivityPresentations>(drawn).toJson());
}

std::string errorOf(const std::string& answer)
{
    auto v = json::parse(answer);
    if (!v.is_object() || v.as_object().size() != 1 || !v.as_object().contains("error"))
        return "(not an error: " + answer + ")";
    return std::string(v.as_object().at("error").as_string());
}

} // namespace

TEST(GlimmerpaneProtocol, AnswersEachRequestInTurnAndGoesOnAfterABadOne)
{
    Extension extension;
    auto second = buildState();
    second.title = "Größe ✓ \"quoted\" \\ <b>";
    second.trail = "99%";
    second.appPath = std::string();

    const struct {
        std::string request;
        std::optional<std::string> answer; // the whole line, for a good request
        std::string error; // else the error's beginning
    } exchanges[] = {
        {request(buildState()), expectedAnswer(buildState()), ""},
        {R"({"attributes":{"name":"Quenlark"},"contentState":)", std::nullopt, "request is not JSON"},
        {"[1,2]", std::nullopt, "request is not a JSON object"},
        {R"({"attributes":{"name":"Quenlark"}})", std::nullopt, "missing key at contentState"},
        {R"({"attributes":{"name":"Quenlark"},"contentState":{"mode":"x"}})", std::nullopt,
            "missing key at contentState.symbol"},
        {"", std::nullopt, "request is not JSON"},
        {request(second), expectedAnswer(second), ""},
    };
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.request.substr(0, 80));
        extension.send(e.request);
        auto answer = extension.readLine();
        ASSERT_TRUE(answer) << "no answer";
        if (e.answer)
            EXPECT_EQ(*answer, *e.answer);
        else
            EXPECT_EQ(errorOf(*answer).rfind(e.error, 0), 0u) << errorOf(*answer);
    }
    // Texts travel as they are, not as localisation keys or escapes.
    EXPECT_NE(expectedAnswer(second).find("\"Größe ✓ \\\"quoted\\\" \\\\ <b>\""), std::string::npos);

    extension.closeInput();
    EXPECT_FALSE(extension.readLine()) << "nothing more after the last answer";
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
}

TEST(GlimmerpaneProtocol, EndsCleanlyOnEmptyInput)
{
    Extension extension;
    extension.closeInput();
    EXPECT_FALSE(extension.readLine());
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
}

// The extension confines itself once started: it reads what it needs to
// draw (here a desktop entry and an icon theme of a desktop of its own) and
// answers, but holds no new privileges and runs under a system-call filter.
TEST(GlimmerpaneProtocol, AConfinedExtensionStillFindsTheIconOfADesktopEntry)
{
    test_support::TemporaryFolder desktop("glimmerpane-desktop");
    desktop.write("data/icons/hicolor/index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    const auto icon = desktop.write("data/icons/hicolor/48x48/apps/quill.png", "png");
    const auto entry =
        desktop.write("data/applications/quill.desktop", "[Desktop Entry]\nName=Quill\nIcon=quill\n");
    Extension extension({"HOME=" + (desktop / "home").string(),
        "XDG_DATA_HOME=" + (desktop / "data").string(), "XDG_DATA_DIRS=" + (desktop / "none").string()});

    auto state = buildState();
    state.appPath = entry.string();
    extension.send(request(state));
    auto answer = extension.readLine();
    ASSERT_TRUE(answer) << "no answer";
    const auto drawn = json::parse(*answer);
    ASSERT_TRUE(drawn.as_object().contains("lockScreen")) << *answer;
    EXPECT_NE(answer->find("\"path\":\"" + icon.string() + "\""), std::string::npos) << *answer;

    const auto status = test_support::readText("/proc/" + std::to_string(extension.pid()) + "/status");
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status; // a filter
    extension.closeInput();
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
    EXPECT_EQ(extension.standardError(), "");
}
