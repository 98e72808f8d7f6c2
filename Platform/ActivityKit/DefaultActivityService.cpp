/*
 * Makes a store in the user's default folder, on the system clock.
 */
#include "ActivityKit/DefaultActivityService.h"

#include "ActivityKit/ActivityStore.h"

namespace platform {

std::shared_ptr<ActivityService> makeDefaultActivityService()
{
    return std::make_shared<ActivityStore>();
}

} // namespace platform
