// The extension process. The platform draws an activity by writing one
// request a line to our standard input,
//     {"attributes": {...}, "contentState": {...}}
// and reading one line back: the presentations of the activity as JSON, or
// {"error": "..."} for a request that does not read or is longer than the
// bound. A bad request costs that request only; the process goes on with the
// next line and ends, with status 0, at the end of its input.

#include "Sandbox/Sandbox.h"
#include "Widget/GlimmerpaneRequest.h"
#include "Widget/Glimmerpanes.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Writes all of `text`; false once nobody reads the answers any more.
bool writeAll(std::string_view text)
{
    while (!text.empty()) {
        const auto n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

int main()
{
    const auto widgets = Glimmerpanes().body();
    // From here on it only reads files and answers on its standard streams.
    if (const auto confinement = platform::sandbox::confineProcess(); !confinement.confined) {
        std::cerr << "Glimmerpane: cannot confine itself: " << confinement.problem << '\n';
        return 1;
    }
    RequestLines lines;
    std::string answer;
    bool reading = true;
    auto answerLine = [&](const RequestLines::Line& line) {
        answer.clear();
        if (line.tooLong)
            answer = requestTooLongAnswer();
        else
            respond(widgets, line.text, answer);
        answer += '\n';
        reading = reading && writeAll(answer);
    };
    static char buffer[64 * 1024];
    while (reading) {
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), answerLine);
    }
    if (!reading)
        return 1; // nobody reads the answers any more
    if (auto last = lines.finish())
        answerLine(*last);
    return reading ? 0 : 1;
}
