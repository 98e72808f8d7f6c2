#pragma once
// Activity ids as people type and read them: like git's hashes, shown
// shortened to the shortest prefix that no other id shares (8 characters at
// least), and accepted whole or as any unique prefix of 8 characters or more,
// in any case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activityctl {

inline constexpr std::size_t shortestIdPrefix = 8;

// Each of `ids` shortened to its shortest prefix of at least 8 characters
// that none of the others shares.
std::vector<std::string> shortIds(const std::vector<std::string>& ids);

struct IdMatch {
    std::optional<std::size_t> index; // into the ids searched
    std::string error; // why there is none, as one line
};

// Which of `ids` `text` names.
IdMatch matchId(std::string_view text, const std::vector<std::string>& ids);

} // namespace platform::activityctl
