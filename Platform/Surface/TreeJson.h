#pragma once
// Reading view trees in their JSON form, tolerant of anything: a key that is
// missing or holds the wrong type reads as empty, so that a broken tree draws
// less instead of failing.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

namespace platform::surface::tree {

// The object at `key`, or an empty one.
const boost::json::object& objectAt(const boost::json::object& o, std::string_view key);
// The string at `key`, or "".
std::string_view stringAt(const boost::json::object& o, std::string_view key);
// The number at `key` (any JSON number), or none.
std::optional<double> numberAt(const boost::json::object& o, std::string_view key);
// The array at `key`, or null.
const boost::json::array* arrayAt(const boost::json::object& o, std::string_view key);

} // namespace platform::surface::tree
