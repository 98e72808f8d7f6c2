// Decoding a state document and comparing it with the state held before:
// what the helper does on every folder event and every timer tick.
//
// The document is about 2 KB: six lines with tags and links, three actions.

#include "Shared/IslandAttributes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using ContentState = IslandAttributes::ContentState;

// texts[i] is used for the i-th text of the document, so a variant can swap
// in accented texts, in either normalization form.
std::string document(bool accented, bool decomposed, const std::string& lastTitle = "Open log")
{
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
        std::string title = i < 2 ? std::string(titles[i]) : lastTitle;
        out += R"({"title":")" + title +
            R"(","symbol":"playpause.circle","url":"quenlark://jobs/nightly-export/action/)" +
            std::to_string(i) + R"("})";
    }
    out += R"(],"url":"quenlark://jobs/nightly-export"})";
    return out;
}

ContentState decode(const std::string& text)
{
    auto doc = JsonDocument::parse(text);
    auto state = ContentState::read(doc->root());
    return std::move(state).value();
}

void decodeAndCompare(
    benchmark::State& bench, const std::string& held, const std::string& incoming, bool expectEqual)
{
    const ContentState shown = decode(held);
    for (auto _ : bench) {
        auto doc = JsonDocument::parse(incoming);
        auto state = ContentState::read(doc->root());
        bool equal = state.value() == shown;
        if (equal != expectEqual)
            bench.SkipWithError("unexpected comparison result");
        benchmark::DoNotOptimize(equal);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * incoming.size()));
    bench.counters["doc_bytes"] = static_cast<double>(incoming.size());
}

void BM_Unchanged_Ascii(benchmark::State& s)
{
    decodeAndCompare(s, document(false, false), document(false, false), true);
}
void BM_Unchanged_Accented(benchmark::State& s)
{
    decodeAndCompare(s, document(true, false), document(true, false), true);
}
void BM_Unchanged_AccentedOtherForm(benchmark::State& s)
{
    // Same text, written precomposed before and decomposed now: equal only
    // after normalization, so every accented text is normalized.
    decodeAndCompare(s, document(true, false), document(true, true), true);
}
void BM_Changed_Ascii(benchmark::State& s)
{
    decodeAndCompare(s, document(false, false), document(false, false, "Open the log"), false);
}
void BM_Changed_Accented(benchmark::State& s)
{
    decodeAndCompare(s, document(true, false), document(true, false, "Op\xc3\xa9n log"), false);
}

void BM_DecodeOnly_Ascii(benchmark::State& s)
{
    const std::string text = document(false, false);
    for (auto _ : s)
        benchmark::DoNotOptimize(decode(text));
}

void BM_Hash_Accented(benchmark::State& s)
{
    const ContentState state = decode(document(true, false));
    for (auto _ : s)
        benchmark::DoNotOptimize(std::hash<ContentState> {}(state));
}

} // namespace

BENCHMARK(BM_Unchanged_Ascii);
BENCHMARK(BM_Unchanged_Accented);
BENCHMARK(BM_Unchanged_AccentedOtherForm);
BENCHMARK(BM_Changed_Ascii);
BENCHMARK(BM_Changed_Accented);
BENCHMARK(BM_DecodeOnly_Ascii);
BENCHMARK(BM_Hash_Accented);

BENCHMARK_MAIN();
