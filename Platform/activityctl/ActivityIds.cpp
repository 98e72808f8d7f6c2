/*
 * Compares ids by their leading characters without regard to case. Shortening and matching both
 * rest on sharedPrefix, and a shortened id that is unique among the ids leads back to its own id
 * as long as the same list is searched.
 */
#include "activityctl/ActivityIds.h"

#include <algorithm>
#include <cctype>

namespace platform::activityctl {

namespace {

bool sameLetter(char a, char b)
{
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// How many leading characters `a` and `b` share, in any case.
std::size_t sharedPrefix(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && sameLetter(a[n], b[n]))
        ++n;
    return n;
}

} // namespace

// Duplicates of an id are skipped in the comparison, since no length could tell them apart. For
// "ABCDEFGH12" and "ABCDEFGH1X" 9 characters are shared, so both come out with 10; an id shorter
// than the length reached is kept whole.
std::vector<std::string> shortIds(const std::vector<std::string>& ids)
{
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::size_t length = shortestIdPrefix;
        for (std::size_t j = 0; j < ids.size(); ++j)
            if (j != i && ids[j] != ids[i])
                length = std::max(length, sharedPrefix(ids[i], ids[j]) + 1);
        out.push_back(ids[i].substr(0, std::min(length, ids[i].size())));
    }
    return out;
}

// A whole id is tried first, so it wins even when it is also the start of a longer one, and even
// below the minimum length.
IdMatch matchId(std::string_view text, const std::vector<std::string>& ids)
{
    const std::string shown(text);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i].size() == text.size() && sharedPrefix(ids[i], text) == text.size())
            return {i, {}};
    if (text.size() < shortestIdPrefix)
        return {std::nullopt,
            "no activity has the id " + shown + " (a prefix of an id needs " +
                std::to_string(shortestIdPrefix) + " characters or more)"};
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (sharedPrefix(ids[i], text) == text.size())
            found.push_back(i);
    if (found.empty())
        return {std::nullopt, "no activity has the id " + shown};
    if (found.size() > 1)
        return {std::nullopt,
            shown + " is the start of " + std::to_string(found.size()) + " activities' ids; give more of it"};
    return {found.front(), {}};
}

} // namespace platform::activityctl
