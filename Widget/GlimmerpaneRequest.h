#pragma once
// One request of the extension's protocol and its answer, apart from the
// process's streams, so that the process, its benchmark and its fuzz target
// run the same code.
//
// A request is one line, {"attributes": {...}, "contentState": {...}}; its
// answer the activity's presentations as JSON on one line, followed by the
// activity's application ("application": {"name": ..., "path": ...}, the
// path only where the state names one), or {"error": "..."} for a request
// that does not read.

#include "UI/WidgetKit.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest request line read; a state is a few KB, its JSON form at most
// 4096 bytes in the service.
inline constexpr std::size_t maxRequestLine = 1024 * 1024;

// Appends the answer to `line` (without a newline) to `out`.
void respond(const platform::ui::WidgetBundleBody& widgets, std::string_view line, std::string& out);

// The answer to a line longer than the bound.
std::string requestTooLongAnswer(std::size_t limit = maxRequestLine);

// Cuts a byte stream into lines of at most `limit` bytes. The bytes of a
// longer line are dropped as they arrive, never held, and the line comes out
// once, at its end, marked too long.
class RequestLines {
public:
    explicit RequestLines(std::size_t limit = maxRequestLine)
        : limit_(limit)
    {
    }

    struct Line {
        std::string_view text; // empty for a line too long
        bool tooLong;
    };

    // Takes the next bytes of the stream and calls `each(Line)` for every
    // line they end, in order. The text is valid during the call only.
    template<class Each> void feed(std::string_view bytes, Each&& each)
    {
        while (!bytes.empty()) {
            const auto newline = bytes.find('\n');
            const auto piece = bytes.substr(0, newline);
            take(piece);
            if (newline == std::string_view::npos)
                return;
            each(line());
            reset();
            bytes.remove_prefix(newline + 1);
        }
    }

    // At the end of the stream: the last line when it has no newline, none
    // when the stream ended with one (or was empty).
    std::optional<Line> finish()
    {
        if (!started_)
            return std::nullopt;
        return line();
    }

private:
    void take(std::string_view piece);
    Line line() const { return {tooLong_ ? std::string_view() : std::string_view(pending_), tooLong_}; }
    void reset();

    std::size_t limit_;
    std::string pending_;
    bool started_ = false;
    bool tooLong_ = false;
};
