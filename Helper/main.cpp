// tidewatch: follows a state file and keeps one Live Activity in step with it.
//
//   tidewatch --state PATH [--parent PID]
//
// It has no window and says nothing: its only output is the activity and the
// log "island-helper.log" beside the state file.

#include "ActivityKit/StoreMemory.h"
#include "Helper/IslandHelper.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>

namespace {

// Nothing this process or a library in it prints may reach the standard
// streams. Sanitizer builds keep standard error for their reports.
void silenceStandardStreams()
{
#ifndef TIDEWATCH_KEEP_STDERR
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO)
        ::close(null);
#endif
}

// The helper idles for hours between small changes; the allocator's
// default of growing the heap by an extra 128 KiB each time leaves most of
// that pad touched and resident for nothing.
void keepTheHeapTight()
{
#ifdef M_TOP_PAD
    ::mallopt(M_TOP_PAD, 0);
#endif
    platform::takeStorePagesOneByOne();
}

// Once a change has settled (the first quiet timer turn after it), what it
// left cached or freed goes back to the system: the store's cached pages,
// then every free page of the heap. The next change reads its few pages
// again; a burst keeps them, since a burst never waits this long.
constexpr std::chrono::seconds settled {1};

void giveBackMemory()
{
    platform::releaseStoreMemory();
    ::malloc_trim(0);
}

} // namespace

int main(int argc, char** argv)
{
    silenceStandardStreams();
    keepTheHeapTight();

    auto& application = platform::Application::shared();
    application.setArguments({argv, argv + argc});
    auto helper = std::make_shared<IslandHelper>();
    application.setDelegate(helper);
    application.setActivationPolicy(platform::ActivationPolicy::prohibited);
    application.setSettledChore(settled, giveBackMemory);
    application.run();
    return 0;
}
