#include "DefaultActivityService.h"

#include "ActivityStore.h"

namespace platform {

std::shared_ptr<ActivityService> makeDefaultActivityService()
{
    return std::make_shared<ActivityStore>();
}

} // namespace platform
