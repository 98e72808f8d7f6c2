#pragma once
// The helper's command line: "--state PATH" and "--parent PID".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value after the first argument that equals `option` exactly, taken
// verbatim (also when it looks like an option itself). None when the option
// is missing or is the last argument. Argument 0 is scanned like any other.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view option);

// A decimal 32-bit signed integer: an optional "+" or "-", then one or more
// ASCII digits and nothing else. Anything else, an overflow included, is 0.
std::int32_t parseProcessId(std::string_view text);
