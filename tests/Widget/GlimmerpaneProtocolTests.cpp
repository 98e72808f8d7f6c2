// Runs the real extension process and talks to it as the platform does: a
// request a line in, an answer a line out, one at a time.

#include "Foundation/JsonWriter.h"
#include "Presentations/ActivityView.h"
#include "Widget/GlimmerpaneRequest.h"
#include "Widget/Glimmerpanes.h"
#include "Widget/IslandLive.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Widget/States.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <fstream>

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

    // The most memory the process has held so far, in bytes.
    std::size_t peakMemory() const
    {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:"))
                return std::stoull(line.substr(6)) * 1024;
        ADD_FAILURE() << "no VmHWM for the extension";
        return 0;
    }
};

std::string request(const ContentState& state)
{
    return platform::jsonText(
        json::object {{"attributes", IslandAttributes("Quenlark").write()}, {"contentState", state.write()}});
}

// The presentations, then the application.
std::string expectedAnswer(const ContentState& state)
{
    auto drawn = IslandLive().body().presentations(IslandAttributes("Quenlark").write(), state.write());
    auto answer = std::get<platform::ui::ActivityPresentations>(drawn).toJson().as_object();
    json::object application {{"name", "Quenlark"}};
    if (state.appPath)
        application["path"] = *state.appPath;
    answer["application"] = std::move(application);
    return platform::jsonText(answer);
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

// The surfaces read the extension's answer without knowing the model: what
// they find in it is what the state says.
TEST(GlimmerpaneAnswer, EverySurfaceReadsTheStateBackFromIt)
{
    const auto widgets = Glimmerpanes().body();
    auto state = buildState();
    state.appPath = "/usr/share/applications/org.example.Quenlark.desktop";
    std::string answer;
    respond(widgets, request(state), answer);
    const auto view = platform::presentations::readActivityView(json::parse(answer));
    EXPECT_EQ(view.name, "Quenlark");
    EXPECT_EQ(view.desktopEntry, "org.example.Quenlark");
    EXPECT_EQ(view.title, state.title);
    EXPECT_EQ(view.trail, state.trail);
    EXPECT_EQ(view.progress, 42);
    ASSERT_EQ(view.lines.size(), 2u);
    EXPECT_EQ(view.lines[0].texts, (std::vector<std::string> {"main.cpp", "2"}));
    EXPECT_EQ(view.lines[0].url, "https://e.x/main");
    EXPECT_EQ(view.lines[1].text(), "12 s");
    EXPECT_EQ(view.actions,
        (std::vector<platform::presentations::ViewAction> {{"Stop", "quenlark://stop", "stop.fill"}}));
    EXPECT_EQ(view.widgetURL, "quenlark://open");
    EXPECT_EQ(view.keylineTint, (platform::presentations::ViewColour {"orange", 1}));
    EXPECT_EQ(view.urls, (std::vector<std::string> {"quenlark://open", "https://e.x/main", "quenlark://stop"}));
    EXPECT_TRUE(view.mark.iconPath) << "an application path draws the application's icon";

    // No application path: no path in the answer, no desktop entry.
    answer.clear();
    respond(widgets, request(buildState()), answer);
    EXPECT_EQ(json::parse(answer).at("application"), (json::object {{"name", "Quenlark"}}));
    EXPECT_EQ(platform::presentations::readActivityView(json::parse(answer)).mark.symbol, "hammer");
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

TEST(GlimmerpaneProtocol, ALineLongerThanTheBoundIsAnsweredWithAnErrorAndNeverHeld)
{
    Extension extension;
    const std::string good = request(buildState());
    const std::string tooLong = "request is longer than 1048576 bytes";

    // Blanks are white space to JSON: a request padded to the bound is read.
    const std::string atBound = good + std::string(maxRequestLine - good.size(), ' ');
    extension.send(atBound);
    EXPECT_EQ(extension.readLine(), expectedAnswer(buildState()));
    extension.send(atBound + " ");
    EXPECT_EQ(errorOf(extension.readLine().value_or("")), tooLong);

    // A 64 MiB line passes through in bounded pieces.
    const std::size_t before = extension.peakMemory();
    const std::string mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(extension.ChildProcess::send(mebibyte));
    extension.send("");
    EXPECT_EQ(errorOf(extension.readLine().value_or("")), tooLong);
    EXPECT_LT(extension.peakMemory(), before + 16 * 1024 * 1024);

    extension.send(good);
    EXPECT_EQ(extension.readLine(), expectedAnswer(buildState()));
    // The last line needs no line feed, and a long one is still an error.
    ASSERT_TRUE(extension.ChildProcess::send(atBound + "x"));
    extension.closeInput();
    EXPECT_EQ(errorOf(extension.readLine().value_or("")), tooLong);
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
}

TEST(RequestLines, CutsLinesWhereverTheChunksEnd)
{
    const std::string stream = "ab\n\nabcd\nabcde\nabcdefgh\nxy\nz";
    const std::vector<std::string> expected = {"ab", "", "abcd", "(too long)", "(too long)", "xy", "z"};
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), stream.size()}) {
        RequestLines lines(4);
        std::vector<std::string> got;
        auto take = [&](const RequestLines::Line& line) {
            got.push_back(line.tooLong ? "(too long)" : std::string(line.text));
        };
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            lines.feed(std::string_view(stream).substr(at, chunk), take);
        if (auto last = lines.finish())
            take(*last);
        EXPECT_EQ(got, expected) << "chunks of " << chunk;
    }
    RequestLines ended;
    ended.feed("a\n", [](const RequestLines::Line&) {});
    EXPECT_FALSE(ended.finish()) << "a stream ending in a line feed has no further line";
}
