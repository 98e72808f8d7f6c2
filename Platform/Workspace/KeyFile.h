#pragma once
// The freedesktop key-file format that desktop entries, icon themes'
// index.theme and the toolkits' settings files share: [groups] of key=value
// lines, '#' comments.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyFile {
public:
    // The file at `path`, or none where it cannot be opened.
    static std::optional<KeyFile> read(const std::filesystem::path& path);
    static KeyFile parse(std::string_view text);

    // The value of `key` in `group`, blanks around it trimmed; none where the
    // group or the key is missing. The first occurrence of a key counts.
    // Localised keys ("Icon[de]") are keys of their own, never the plain one.
    std::optional<std::string> value(std::string_view group, std::string_view key) const;

    bool hasGroup(std::string_view group) const { return groups_.find(group) != groups_.end(); }

private:
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups_;
};

// A comma-separated list ("16x16/apps,scalable/apps,"), each item trimmed,
// empty items left out.
std::vector<std::string> splitList(std::string_view text);

} // namespace platform
