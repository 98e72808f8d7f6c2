/*
 * Keeps one service pointer for the whole process behind a mutex: the first caller, or the first
 * after a null was installed, builds the default service, and later callers share that instance.
 */
#include "ActivityKit/Activity.h"

#include "ActivityKit/DefaultActivityService.h"

#include <mutex>

namespace platform {

std::string_view toString(ActivityState state)
{
    return nameOf(state);
}

namespace {
std::mutex serviceMutex;
std::shared_ptr<ActivityService>& installedService()
{
    static auto* service =
        new std::shared_ptr<ActivityService>(); // never destroyed: handles may outlive main
    return *service;
}
} // namespace

std::shared_ptr<ActivityService> activityService()
{
    std::lock_guard lock(serviceMutex);
    auto& service = installedService();
    if (!service)
        service = makeDefaultActivityService();
    // Returned by value, so a handle keeps its service after another is installed.
    return service;
}

void setActivityService(std::shared_ptr<ActivityService> service)
{
    std::lock_guard lock(serviceMutex);
    installedService() = std::move(service);
}

} // namespace platform
