// What one request costs the extension, from the request line to the answer
// text, against a floor measured in the same run: Boost.JSON parsing that
// answer and serializing it again. The extension's goal is to be no slower
// than that floor. Prints one line per figure and the goal's standing:
//
//   bench_widget [--short | --full] [--requests N]
//
// --short (the default) times 4000 requests, --full 40000.
//
// The state is a busy one: six detail lines with tags and links and three
// actions, drawn as symbols (an application icon would add a file lookup,
// which is the workspace's cost, not the extension's).

#include "Widget/GlimmerpaneRequest.h"
#include "Widget/Glimmerpanes.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string busyRequest()
{
    std::string lines, actions;
    const char* symbols[] = {
        "doc", "clock", "arrow.up", "hammer", "checkmark.circle", "exclamationmark.triangle"};
    for (int i = 0; i < 6; ++i) {
        if (i)
            lines += ",";
        lines += R"({"symbol":")" + std::string(symbols[i]) + R"(","text":"Step )" + std::to_string(i + 1) +
            R"(: compiling module number )" + std::to_string(i * 7) + R"(","tag":")" + std::to_string(i) +
            R"(/6","url":"quenlark://build/42/step/)" + std::to_string(i) + R"("})";
    }
    const char* titles[] = {"Stop", "Open log", "Retry"};
    const char* actionSymbols[] = {"stop.fill", "doc.text", "arrow.clockwise"};
    for (int i = 0; i < 3; ++i) {
        if (i)
            actions += ",";
        actions += R"({"title":")" + std::string(titles[i]) + R"(","symbol":")" + actionSymbols[i] +
            R"(","url":"quenlark://build/42/action/)" + std::to_string(i) + R"("})";
    }
    return R"({"attributes":{"name":"Quenlark"},"contentState":{"mode":"build","symbol":"hammer",)"
           R"("title":"Building Quenlark","trail":"3/7","lines":[)" +
        lines + R"(],"tint":"orange","actions":[)" + actions + R"(],"url":"quenlark://open"}})";
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

template<class Work> double microseconds(Work work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int requests = 4000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--requests" && i + 1 < argc)
            requests = std::max(10, std::atoi(argv[++i]));
        else if (a == "--short")
            requests = 4000;
        else if (a == "--full")
            requests = 40000;
        else {
            std::fprintf(stderr, "usage: bench_widget [--short | --full] [--requests N]\n");
            return 2;
        }
    }
    const auto widgets = Glimmerpanes().body();
    const std::string request = busyRequest();
    std::string answer;
    respond(widgets, request, answer);
    if (answer.find("\"lockScreen\"") == std::string::npos) {
        std::fprintf(stderr, "bench_widget: the request was refused: %s\n", answer.c_str());
        return 1;
    }

    // The two sides alternate request by request, so that both see the same
    // machine, and the goal's ratio is the median of the pairs' ratios: a
    // busy moment slows both halves of a pair alike.
    std::size_t sink = 0;
    std::string out; // the process reuses one answer buffer from request to request
    std::vector<double> extensionTimes, floorTimes, ratios;
    for (int i = 0; i < requests; ++i) {
        const double e = microseconds([&] {
            out.clear();
            respond(widgets, request, out);
            sink += out.size();
        });
        const double f = microseconds([&] {
            auto value = boost::json::parse(answer);
            sink += boost::json::serialize(value).size();
        });
        if (i < requests / 10)
            continue; // warming up
        extensionTimes.push_back(e);
        floorTimes.push_back(f);
        ratios.push_back(e / f);
    }
    const double extension = median(extensionTimes), floor = median(floorTimes);
    const double ratio = median(ratios);
    std::printf("Glimmerpane, one request (%zu-byte request, %zu-byte answer): %.1f us per request, median\n",
        request.size(), answer.size(), extension);
    std::printf("goal Glimmerpane request <= Boost.JSON parse + serialize of its answer: %.1f us vs %.1f us, "
                "ratio %.2f: %s\n",
        extension, floor, ratio, ratio <= 1.0 ? "ok" : "short");
    return sink == 0; // keeps the work from being optimised away
}
