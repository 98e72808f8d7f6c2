/*
 * Turns key-file text into a two-level map, group to key to value, and answers lookups from that
 * map. Reading loads the whole file first and hands the text to the parser, which skips lines it
 * can't use instead of failing. Only a file that can't be opened gives no result; an empty one
 * gives a KeyFile without groups.
 */
#include "Workspace/KeyFile.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The result is a view into `s`, so callers copy it before the text goes away. Counting "\r" as
// blank lets files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

std::optional<KeyFile> KeyFile::read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

KeyFile KeyFile::parse(std::string_view text)
{
    KeyFile file;
    std::string group;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            group = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The first "=" splits the line, so a value may hold more of them: "Exec=env A=1 app"
        // gives the key "Exec" and the value "env A=1 app".
        const auto eq = line.find('=');
        // Lines before the first group belong to none and are ignored.
        if (eq == std::string_view::npos || group.empty())
            continue;
        // emplace leaves a key that is already there alone, which is what makes the first
        // occurrence count, even when a group is opened twice.
        file.groups_[group].emplace(
            std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
    }
    return file;
}

std::optional<std::string> KeyFile::value(std::string_view group, std::string_view key) const
{
    const auto g = groups_.find(group);
    if (g == groups_.end())
        return std::nullopt;
    const auto k = g->second.find(key);
    if (k == g->second.end())
        return std::nullopt;
    return k->second;
}

std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        if (const auto item = trim(text.substr(0, comma)); !item.empty())
            items.emplace_back(item);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return items;
}

} // namespace platform
