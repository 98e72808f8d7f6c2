#pragma once
// The client side of the widget extension's protocol. The extension is its
// own process: we start it once, write one request a line on its standard
// input ({"attributes": ..., "contentState": ...}) and read one answer a
// line from its standard output. A process that dies or stops answering is
// ended and started afresh on the next request.

#include "Foundation/Result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::extension {

struct ExtensionAnswer {
    std::optional<std::string> line; // the answer, one line of JSON, without its newline
    std::string error; // why there is none
};

class ExtensionClient {
public:
    explicit ExtensionClient(
        std::string executable, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ExtensionClient();
    ExtensionClient(const ExtensionClient&) = delete;
    ExtensionClient& operator=(const ExtensionClient&) = delete;

    // Asks for the presentations of one activity; both arguments are JSON
    // texts (the records in their keyed form).
    ExtensionAnswer presentations(std::string_view attributesJson, std::string_view contentStateJson);

    // Sends a request line as it stands (for callers that built it).
    ExtensionAnswer request(const std::string& line);

    const std::string& executable() const { return executable_; }

private:
    Result<void> start();
    void stop();

    std::string executable_;
    std::chrono::milliseconds timeout_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_; // bytes read past the last answer
};

// Where activityctl finds the extension: in the installation's
// libexec/tidewatch/ (or beside its own executable, in the build), unless
// LIVE_ACTIVITIES_EXTENSION names another.
std::string defaultExtensionPath();

} // namespace platform::extension
