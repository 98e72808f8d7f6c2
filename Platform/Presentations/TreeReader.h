#pragma once
// Reading view trees in their JSON form ({"kind", "args", "children",
// "modifiers"}), tolerant of anything: a key that is missing or holds the
// wrong type reads as empty, so that a broken tree draws less instead of
// failing. Every surface reads the extension's trees through these, so that
// what one surface finds in a tree another finds too.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::presentations::tree {

// Members of an object.

// The object at `key`, or an empty one.
const boost::json::object& objectAt(const boost::json::object& o, std::string_view key);
// The string at `key`, or "".
std::string_view stringAt(const boost::json::object& o, std::string_view key);
// The string at `key`, or none (a missing key and another type alike).
std::optional<std::string> optionalStringAt(const boost::json::object& o, std::string_view key);
// The number at `key` (any JSON number), or none.
std::optional<double> numberAt(const boost::json::object& o, std::string_view key);
// The array at `key`, or null.
const boost::json::array* arrayAt(const boost::json::object& o, std::string_view key);

// Nodes. A value that is no object is a node of no kind, no arguments and
// no children.

// The node's kind ("VStack", "Text", ...), or "".
std::string_view kindOf(const boost::json::value& node);
// The node's arguments, or an empty object.
const boost::json::object& argsOf(const boost::json::value& node);
// The node's children, or an empty array.
const boost::json::array& childrenOf(const boost::json::value& node);
// The string argument `name`, or none.
std::optional<std::string> stringArg(const boost::json::value& node, std::string_view name);

// The node itself or its first descendant of `kind`, depth first; null when
// there is none.
const boost::json::value* firstOfKind(const boost::json::value& node, std::string_view kind);
// The text of every Text at or below the node, depth first, in order (an
// empty text included).
std::vector<std::string> textsOf(const boost::json::value& node);
// Calls `each(destination)` for every Link at or below the node whose
// destination is a string, depth first.
template<class Each> void forEachLink(const boost::json::value& node, Each&& each);

// Trees deeper than this are read only this far: the extension draws a few
// levels, and nothing should recurse without a bound on what it was sent.
inline constexpr int maxDepth = 64;

template<class Each> void forEachLink(const boost::json::value& node, Each&& each)
{
    auto visit = [&](auto& self, const boost::json::value& n, int depth) -> void {
        if (depth > maxDepth)
            return;
        if (kindOf(n) == "Link")
            if (auto destination = stringArg(n, "destination"))
                each(*destination);
        for (const auto& child : childrenOf(n))
            self(self, child, depth + 1);
    };
    visit(visit, node, 0);
}

} // namespace platform::presentations::tree
