// The model's costs on the helper's path: decoding a state document that
// has changed and comparing it with the state held before, and hashing a
// state. Each goal is printed as a ratio against a reference measured in
// the same run, in alternating batches so that a busy machine weighs on both
// alike, with `ok` or `short`.
//
//   bench_model [--short | --full]
//
// The document is a realistic 1.8 KB state: accented texts, six lines with
// tags and links, three actions.

#include "Foundation/JsonDocument.h"
#include "Shared/DirectReader.h"
#include "Shared/IslandAttributes.h"

#include <simdjson.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using ContentState = IslandAttributes::ContentState;
using Clock = std::chrono::steady_clock;

// The texts of a document, in either normalization form when accented.
std::string document(bool accented, bool decomposed, const std::string& lastTitle = "Open log")
{
    // Both spellings are UTF-8 for the same letter: c3 a9 is the single code point U+00E9, while
    // "e" followed by cc 81 is the plain letter with the combining acute U+0301. The decomposed
    // text is one byte longer for each such letter. `decomposed` has no effect when `accented` is
    // false.
    const std::string e = !accented ? "e" : decomposed ? "e\xcc\x81" : "\xc3\xa9";
    const std::string a = !accented ? "A" : decomposed ? "A\xcc\x8a" : "\xc3\x85";
    std::string out =
        R"({"mode":"build","symbol":"hammer.circle","appPath":"/usr/share/applications/org.quenlark.Quenlark.desktop",)";
    out +=
        R"("trail":"12:34","title":"Rendering sc)" + e + "ne 4 of 9 " + a + "ngstr" + e + R"(m","lines":[)";
    for (int i = 0; i < 6; ++i) {
        if (i)
            out += ",";
        out += R"({"symbol":"doc.text.magnifyingglass","text":"Caf)" + e + " r" + e + "sum" + e + " pass " +
            std::to_string(i) + R"( of the nightly export job for the m)" + e + R"(dia library",)";
        out += R"("tag":"step )" + std::to_string(i) + R"(/6","url":"quenlark://jobs/nightly-export/steps/)" +
            std::to_string(i) + R"(?view=details&highlight=warnings"})";
    }
    out += R"(],"tint":"orange","actions":[)";
    const char* titles[] = {"Pause", "Cancel job"};
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += ",";
        // `titles` has two entries and the loop runs three times, so the test on `i` also keeps
        // the index in bounds. Documents that differ only in `lastTitle` are identical up to the
        // third action, near the end of the text.
        std::string title = i < 2 ? std::string(titles[i]) : lastTitle;
        out += R"({"title":")" + title +
            R"(","symbol":"playpause.circle","url":"quenlark://jobs/nightly-export/action/)" +
            std::to_string(i) + R"("})";
    }
    out += R"(],"url":"quenlark://jobs/nightly-export"})";
    return out;
}

// The helper's decode: straight from the bytes, for a document the direct
// reader is sure of (all of these).
ContentState decode(std::string_view text)
{
    auto state = island::readDirectly(text);
    if (!state) {
        // A refusal ends the run instead of falling back to parseAndRead, so a figure for the
        // direct path cannot include time spent on the other one.
        std::fprintf(stderr, "bench_model: the direct reader declines the document\n");
        std::exit(1);
    }
    return std::move(*state);
}

// What the decode falls back to for a document the direct reader declines:
// a parse (one parser kept for every read) and a read of the parsed value.
ContentState parseAndRead(std::string_view text)
{
    // Constructed on the first call, which medians makes while it sizes the batches, so the
    // construction is not part of a recorded sample.
    static platform::JsonParser parser;
    const auto* root = parser.parse(text);
    if (!root) {
        std::fprintf(stderr, "bench_model: the document does not parse\n");
        std::exit(1);
    }
    auto state = ContentState::read(*root);
    if (!state) {
        std::fprintf(stderr, "bench_model: %s\n", state.error().describe().c_str());
        std::exit(1);
    }
    return std::move(state).value();
}

// A write to a volatile is an observable effect that the compiler must keep, so the results stored
// here still have to be computed.
volatile std::size_t sink;

// Median nanoseconds per call of each body, measured in alternating
// batches of about a millisecond each.
std::vector<double> medians(const std::vector<std::function<void()>>& bodies, int batches)
{
    // Sizing pass: the count doubles until one batch takes more than 500 us, then is doubled once
    // more. A body of 3 us stops at 256 calls (768 us, as 128 took only 384) and is measured in
    // batches of 512.
    std::vector<int> perBatch;
    for (const auto& body : bodies) {
        int n = 1;
        for (;;) {
            const auto start = Clock::now();
            for (int i = 0; i < n; ++i)
                body();
            // The second condition bounds the count for very cheap bodies: n stops at 2^25 at the
            // latest, and the doubled 2^26 still fits an int.
            if (Clock::now() - start > std::chrono::microseconds(500) || n > (1 << 24))
                break;
            n *= 2;
        }
        perBatch.push_back(n * 2);
    }
    std::vector<std::vector<double>> samples(bodies.size());
    for (int b = 0; b < batches; ++b)
        for (std::size_t k = 0; k < bodies.size(); ++k) {
            const auto start = Clock::now();
            // The indirect call through std::function is counted in each sample, the reference's
            // included.
            for (int i = 0; i < perBatch[k]; ++i)
                bodies[k]();
            const std::chrono::duration<double, std::nano> took = Clock::now() - start;
            samples[k].push_back(took.count() / perBatch[k]);
        }
    std::vector<double> out;
    for (auto& s : samples) {
        // Only the middle element has to be in its sorted place: with 41 batches that is index 20,
        // with 20 samples on either side. `batches` must be at least 1, since an empty vector has
        // no such element.
        std::nth_element(s.begin(), s.begin() + static_cast<long>(s.size() / 2), s.end());
        out.push_back(s[s.size() / 2]);
    }
    return out;
}

std::string cpuName()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("model name")) {
            auto colon = line.find(':');
            // Skips the colon and the space after it, so "model name : X" gives "X".
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown CPU";
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    // The first field is the one-minute average; a file that could not be opened leaves the string
    // empty.
    return one.empty() ? "unknown" : one;
}

// Only prints: a goal that comes out `short` does not change the exit status. A ratio equal to
// `allowed` still passes.
void goal(const char* what, double ratio, double allowed, const char* unit)
{
    const bool ok = ratio <= allowed;
    // With "%" both numbers are scaled for display, so an allowed 0.10 prints as 10 %; with
    // another unit they print as plain multiples.
    if (unit[0] == '%')
        std::printf("goal %-52s %6.1f %%  (at most %.0f %%)  %s\n", what, ratio * 100, allowed * 100,
            ok ? "ok" : "short");
    else
        std::printf("goal %-52s %6.2fx  (at most %.0fx)  %s\n", what, ratio, allowed, ok ? "ok" : "short");
}

} // namespace

int main(int argc, char** argv)
{
    int batches = 41;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // When several options are given the last one wins. Arguments starting with `--benchmark_`
        // are accepted as a short run and otherwise ignored.
        if (arg == "--full")
            batches = 201;
        else if (arg == "--short" || arg.starts_with("--benchmark_"))
            batches = 41;
        else {
            std::fprintf(stderr, "usage: bench_model [--short | --full]\n");
            return 2;
        }
    }

    const std::string held = document(true, false);
    // The hex escape ends at "n" because that is not a hex digit; a letter from a to f there would
    // be taken into the escape.
    const std::string changed = document(true, false, "Op\xc3\xa9n log");
    const std::string otherForm = document(true, true);
    const std::string ascii = document(false, false);
    const ContentState shown = decode(held);
    const ContentState accentedState = decode(held);
    const ContentState asciiState = decode(ascii);
    const ContentState decomposedState = decode(otherForm);

    simdjson::dom::parser simd;
    // simdjson may read beyond the end of its input, so it needs this padded copy. It is made
    // once, outside the timed body.
    const simdjson::padded_string padded(changed);
    auto simdParse = [&] {
        simdjson::dom::element root;
        if (simd.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
        sink = root.is_object();
    };
    auto decodeAndCompare = [&](const std::string& text, bool expectEqual) {
        // The closure keeps references to the caller's string and to `shown`, so both must outlive
        // the call to medians; a temporary passed as `text` would dangle.
        return [&text, &shown, expectEqual] {
            const bool equal = decode(text) == shown;
            // Checked on each call, so a wrong result stops the run instead of being timed. For
            // `otherForm` it requires a decomposed document to decode to a state equal to the
            // composed one.
            if (equal != expectEqual)
                std::abort();
            sink = equal;
        };
    };

    utsname machine {};
    ::uname(&machine);
    std::printf("bench_model: the activity model on %s, %u hardware threads, %s %s %s, load %s, %s build\n",
        cpuName().c_str(), std::thread::hardware_concurrency(), machine.sysname, machine.release,
        machine.machine, loadAverage().c_str(), TIDEWATCH_BUILD_TYPE);
    std::printf("document: %zu bytes, 6 lines, 3 actions, accented texts; medians of %d batches\n",
        changed.size(), batches);

    // The order is a contract: `names` labels the results by position, and the goals take t[0] as
    // the simdjson reference, t[1] as decode and compare, t[2] as decode alone and t[3] as the
    // hash. Insert new bodies after these four, with a name at the same position.
    const auto t = medians({
                               simdParse,
                               decodeAndCompare(changed, false),
                               [&] { sink = decode(changed).lines.size(); },
                               [&] { sink = std::hash<ContentState> {}(accentedState); },
                               decodeAndCompare(held, true),
                               decodeAndCompare(otherForm, true),
                               [&] { sink = std::hash<ContentState> {}(asciiState); },
                               [&] { sink = parseAndRead(changed).lines.size(); },
                               [&] { sink = std::hash<ContentState> {}(decomposedState); },
                           },
        batches);

    const char* names[] = {
        "simdjson DOM parse of the changed document (reference)",
        "decode + compare, changed state",
        "decode of the changed state",
        "hash of the accented state",
        "decode + compare, unchanged state",
        "decode + compare, unchanged, the other normalization form",
        "hash of the same state in ASCII",
        "the fallback: Boost.JSON parse (reused parser) + read",
        "hash of the same state decomposed (composed on the way)",
    };
    // The bound comes from the results, so `names` needs at least as many entries. Medians are in
    // nanoseconds, hence the division for microseconds.
    for (std::size_t i = 0; i < t.size(); ++i)
        std::printf("  %-60s %8.2f us\n", names[i], t[i] / 1000);
    // For example, 8 us against a 2.5 us parse is 3.20x and passes the limit of 4.
    goal("decode + compare of a changed state / simdjson parse", t[1] / t[0], 4, "x");
    // The divisor is the decode without the comparison: a 0.5 us hash beside a 6.25 us decode
    // prints 8.0 %, within the 10 % allowed.
    goal("hash of a state / its decode", t[3] / t[2], 0.10, "%");
    return 0;
}
