#pragma once
// The helper's one controller: follows the state file named on the command
// line and drives one Live Activity of type IslandAttributes to match it.
//
// Everything here runs on the main thread: the launch, the parent-watch
// timer, the folder watcher's handler and the queued steps of show, hide and
// end. The fields need no lock because nothing else touches them.

#include "ActivityKit/Activity.h"
#include "App/Application.h"
#include "App/InstanceLock.h"
#include "App/ProcessHandle.h"
#include "App/RepeatingTimer.h"
#include "FolderEvents/FolderEvents.h"
#include "Helper/IslandFile.h"
#include "Shared/IslandAttributes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class IslandHelper : public platform::ApplicationDelegate, public std::enable_shared_from_this<IslandHelper> {
public:
    using Activity = platform::Activity<IslandAttributes>;
    using ContentState = IslandAttributes::ContentState;

    static constexpr std::chrono::duration<double> interval {2.0};
    static constexpr std::string_view attributesName = "Quenlark";
    static constexpr std::string_view logName = "island-helper.log";
    static constexpr std::uintmax_t logBound = 64000;
    // A state is a few kilobytes; a larger file is not a state document.
    static constexpr std::size_t stateBound = 1 << 20;
    // About how long the end keeps trying a store that another process
    // holds: what the end of a login session can wait for a service, well
    // under the 90 s after which systemd kills one that does not stop.
    static constexpr std::chrono::seconds endBudget {30};

    // The lock that keeps a second helper off a state file: `.NAME.tidewatch-lock`
    // beside the file NAME.
    static std::filesystem::path lockPath(const std::filesystem::path& state);

    // The launch sequence: scan the command line, take the state file
    // (or wait for another helper to let go of it), adopt a running
    // activity, read once, watch the folder, start the parent watch.
    void applicationDidFinishLaunching() override;

private:
    friend struct IslandHelperInspector; // tests read the fields and call the steps

    void watchSignals();
    bool waitingForTurn() const;
    void waitForTurn();
    void follow();
    bool parentAlive();
    void tick();
    void read();
    void watchFolder();
    boost::asio::awaitable<void> show(ContentState state);
    void hide();
    void end();
    void note(std::string_view message);

    std::optional<std::filesystem::path> path; // the state file
    std::int32_t parent = 0; // > 0: watched
    // The parent itself, held from launch, so that a process that later gets
    // its number is never taken for it.
    std::optional<platform::ProcessHandle> parentProcess;
    // Held while this helper follows the state file; held elsewhere while
    // it waits for its turn.
    std::optional<platform::InstanceLock> stateLock;
    std::optional<Activity> activity; // the one being driven
    std::optional<ContentState> shown; // last handed to show
    std::shared_ptr<platform::FolderEventSource> source; // the folder watch
    std::shared_ptr<platform::RepeatingTimer> timer; // the parent watch
    std::shared_ptr<boost::asio::signal_set> signals; // SIGTERM, SIGINT, SIGHUP

    // The bytes decoded last and what they held, so that re-reading an
    // unchanged file costs a comparison of bytes and no decode.
    struct Decoded {
        std::string bytes;
        std::optional<IslandFile> document;
    };
    std::optional<Decoded> lastDecoded;
};
