#pragma once
// What the widget extension draws of a record, read as every surface reads
// it (Presentations/ActivityView.h), for the commands that name an
// activity by what it shows (list, journal) without reading the model's
// keys. One extension process serves every record of a command.

#include "Extension/ExtensionClient.h"
#include "Presentations/ActivityView.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::activityctl {

class ActivityViews {
public:
    explicit ActivityViews(std::string extension = extension::defaultExtensionPath());

    // The view of one activity's records (their JSON texts); none when the
    // extension cannot be started or cannot draw them (another activity
    // type, a content state it does not read).
    std::optional<presentations::ActivityView> of(std::string_view attributes, std::string_view contentState);

private:
    extension::ExtensionClient client_;
};

} // namespace platform::activityctl
