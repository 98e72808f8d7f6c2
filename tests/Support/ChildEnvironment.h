#pragma once
// The environment for a child process that tests and benchmarks start: this
// process's own, with each NAME=value of `overrides` in place of any inherited
// NAME. Replacing matters: with a name listed twice the child sees the first,
// and a test meant for a temporary store would use the user's own.

#include <unistd.h> // environ

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides)
{
    auto overridden = [&](std::string_view entry) {
        for (const auto& o : overrides)
            if (entry.starts_with(std::string_view(o).substr(0, o.find('=') + 1)))
                return true;
        return false;
    };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            out.emplace_back(*e);
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}
