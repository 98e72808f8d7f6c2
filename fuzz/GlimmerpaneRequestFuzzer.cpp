// Whatever comes in as a request line, the extension answers with one line
// of JSON: an error, or presentations that read back as trees and write the
// same bytes again. And cut into lines with a small bound, the same bytes
// give the lines that splitting them at each line feed gives.

#include "Foundation/JsonDocument.h"
#include "UI/WidgetKit.h"
#include "Widget/GlimmerpaneRequest.h"
#include "Widget/Glimmerpanes.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void checkAnswer(const std::string& answer)
{
    if (answer.find('\n') != std::string::npos)
        std::abort();
    auto document = platform::JsonDocument::parse(answer);
    if (!document || !document->root().is_object())
        std::abort();
    const auto& o = document->root().get_object();
    if (o.contains("error")) {
        if (o.size() != 1 || !o.at("error").is_string())
            std::abort();
        return;
    }
    // The application's name and path are the answer's last member; what
    // comes before them is the presentations exactly as the UI layer writes
    // them, and reads back to the same text.
    const auto application = answer.rfind(",\"application\":");
    if (application == std::string::npos || !o.contains("application") || !o.at("application").is_object())
        std::abort();
    const std::string presentations = answer.substr(0, application) + "}";
    auto trees = platform::JsonDocument::parse(presentations);
    if (!trees)
        std::abort();
    auto back = platform::ui::ActivityPresentations::fromJson(trees->root());
    if (!back || back->jsonText() != presentations)
        std::abort();
}

void checkLines(std::string_view bytes)
{
    constexpr std::size_t limit = 16;
    std::vector<std::string> expected;
    for (std::size_t start = 0; start < bytes.size();) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        const auto line = bytes.substr(start, end - start);
        expected.push_back(line.size() > limit ? "(too long)" : std::string(line));
        start = end + 1;
    }
    std::vector<std::string> got;
    auto take = [&](const RequestLines::Line& line) {
        got.push_back(line.tooLong ? "(too long)" : std::string(line.text));
    };
    RequestLines lines(limit);
    const std::size_t chunk = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 7;
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        lines.feed(bytes.substr(at, chunk), take);
    if (auto last = lines.finish())
        take(*last);
    if (got != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto widgets = Glimmerpanes().body();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkLines(bytes);
    if (bytes.find('\n') != std::string_view::npos)
        return 0; // a request is one line
    std::string answer;
    respond(widgets, bytes, answer);
    checkAnswer(answer);
    return 0;
}
