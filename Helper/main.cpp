// tidewatch: follows a state file and keeps one Live Activity in step with it.
//
//   tidewatch --state PATH [--parent PID]
//
// It has no window and says nothing: its only output is the activity and the
// log "island-helper.log" beside the state file.

#include "ActivityKit/StoreMemory.h"
#include "Helper/IslandHelper.h"
#include "Helper/StorePages.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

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
}

// Once changes have stopped for a long while (the first timer turn 30 s
// after the last change), what they left cached or freed goes back to the
// system: the store's cached pages, every free page of the heap, the stack
// below this call. Changes that come seconds apart, as an application's
// often do, keep them and do not pay to read them in again each time; the
// next change after a long quiet reads its few pages again.
constexpr std::chrono::seconds settled {30};

// The deepest calls so far (the launch: opening the store, preparing its
// statements) left pages of the main thread's stack that stay resident for
// good; below the frame that runs this, none of them is in use.
[[gnu::noinline]] void releaseUnusedStack()
{
    static const auto lowest = [] {
        std::uintptr_t address = 0;
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            void* stack = nullptr;
            std::size_t size = 0;
            if (::pthread_attr_getstack(&attributes, &stack, &size) == 0)
                address = reinterpret_cast<std::uintptr_t>(stack);
            ::pthread_attr_destroy(&attributes);
        }
        return address;
    }();
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // A page of room for this call and the system call's own frames.
    const std::uintptr_t end = (here - page) & ~(page - 1);
    // The range may reach below the stack's mapping: what is mapped in it is
    // released all the same.
    if (lowest != 0 && end > lowest)
        ::madvise(reinterpret_cast<void*>(lowest), end - lowest, MADV_DONTNEED);
}

void giveBackMemory()
{
    platform::releaseStoreMemory();
    releaseStorePages();
    ::malloc_trim(0);
    releaseUnusedStack();
}

} // namespace

int main(int argc, char** argv)
{
    silenceStandardStreams();
    keepTheHeapTight();
    platform::takeStorePagesOneByOne(); // so that giveBackMemory can return all of them
    keepStorePagesApart(); // and return their pages whole

    auto& application = platform::Application::shared();
    application.setArguments({argv, argv + argc});
    auto helper = std::make_shared<IslandHelper>();
    application.setDelegate(helper);
    application.setActivationPolicy(platform::ActivationPolicy::prohibited);
    application.setSettledChore(settled, giveBackMemory);
    application.run();
    return 0;
}
