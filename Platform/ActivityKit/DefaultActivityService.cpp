#include "DefaultActivityService.h"

#include "InMemoryActivityService.h"

namespace platform {

// Until the embedded store is in place, activities last as long as the process.
std::shared_ptr<ActivityService> makeDefaultActivityService()
{
    return std::make_shared<InMemoryActivityService>();
}

} // namespace platform
