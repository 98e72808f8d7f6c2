#pragma once
// The service that activityService() hands out when none was installed.

#include "ActivityKit/Activity.h"

#include <memory>

namespace platform {

std::shared_ptr<ActivityService> makeDefaultActivityService();

} // namespace platform
